/*
 * Tests of the client API against the fake pipe server of ApiInstallation. Each test builds an
 * installation (machine.ini, TELVAR_HOME, a serving engine) and opens a handle, usually through
 * ApiHandle. It then makes calls and reads the fake handler's Posted() records to see what reached
 * the wire. The tests cover installation detection, the fields each call fills, arguments refused
 * before sending, the version gate on updates, results when the engine is stopped or not
 * accepting, and a separately built C program using the same exports.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "api/qarntlvr.h"
#include "api/tests/api_fixture.h"
#include "platform/home.h"
#include "platform/process.h"
#include "testing/child_process.h"

namespace telvar {
namespace {

using namespace std::chrono_literals;
using testing::ApiInstallation;

// For ("Drives", "C=/") this yields "[Drives]\nC=/\n"; an empty version_line leaves an empty line
// under the header.
std::string InstallationIni(const std::string& section, const std::string& version_line) {
  return "[" + section + "]\n" + version_line + "\n";
}

// Opens a handle for the scope of a test and ends it on destruction, unless the test has already
// taken it with std::exchange, as the "api end" case does.
struct ApiHandle {
  explicit ApiHandle(const char* application = "app") {
    EXPECT_EQ(_InitializeTelvarApi(&handle, application), TELVAR_OK);
  }
  ~ApiHandle() {
    if (handle != nullptr) _TerminateTelvarApi(handle);
  }
  TELVARAPIHANDLE* handle = nullptr;
};

TEST(ClientApi, OpeningAnApiHandle) {
  struct Case {
    const char* what;
    std::optional<std::string> machine_ini;
    const char* application;
    int32_t result;
  } cases[] = {
      {"installed", InstallationIni("Software\\QARN\\qarnTelvar", "Version=5.0"), "app", TELVAR_OK},
      {"older installation section", InstallationIni("Software\\Orvane\\Orvane Telvar\\settings", ""), "app",
       TELVAR_OK},
      {"section without values", std::string("[Software\\QARN\\qarnTelvar]\n"), "app", TELVAR_OK},
      {"no machine.ini", std::nullopt, "app", TELVAR_NOT_INSTALLED},
      {"other sections only", InstallationIni("Drives", "C=/"), "app", TELVAR_NOT_INSTALLED},
      {"empty name", InstallationIni("Software\\QARN\\qarnTelvar", ""), "", TELVAR_NO_APPLICATION_NAME},
      {"null name", InstallationIni("Software\\QARN\\qarnTelvar", ""), nullptr, TELVAR_NO_APPLICATION_NAME},
  };
  for (const Case& c : cases) {
    ApiInstallation installation(c.machine_ini);
    // The handle starts non-null, so the next check proves that a failing call writes nullptr back
    // rather than leaving the value alone.
    TELVARAPIHANDLE* handle = reinterpret_cast<TELVARAPIHANDLE*>(1);
    EXPECT_EQ(_InitializeTelvarApi(&handle, c.application), c.result) << c.what;
    EXPECT_EQ(handle != nullptr, c.result == TELVAR_OK) << c.what;
    // Installation detection agrees with the open result except where only the name was refused:
    // with an empty or null name the installation is still seen.
    EXPECT_EQ(_IsTelvarInstalled(), c.result != TELVAR_NOT_INSTALLED) << c.what;
    // Failed cases pass a null handle here, which RefusedBeforeAnythingIsSent shows is answered
    // with TELVAR_OK.
    EXPECT_EQ(_TerminateTelvarApi(handle), TELVAR_OK);
  }
  // Runs after the last installation is destroyed and TELVAR_HOME is unset, yet a null out-pointer
  // is expected to give TELVAR_FAILED, not TELVAR_NOT_INSTALLED.
  EXPECT_EQ(_InitializeTelvarApi(nullptr, "app"), TELVAR_FAILED);
}

TEST(ClientApi, AMachineIniClosedToTheCallerStillCountsAsTheInstallation) {
  // The package keeps machine.ini to the service's user (mode 0600); a member
  // of its group may not read it and still raises alarms at the engine.
  ApiInstallation installation;
  installation.StartEngine();
  const std::filesystem::path ini = installation.home() / "machine.ini";
  // Group and others get only execute on the home, so the child can reach machine.ini and the
  // socket by name without listing the folder.
  std::filesystem::permissions(installation.home(), std::filesystem::perms::owner_all |
                                                        std::filesystem::perms::group_exec |
                                                        std::filesystem::perms::others_exec);
  std::filesystem::permissions(ini, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The socket is opened to everyone so that a child running as another user can still connect.
  std::filesystem::permissions(installation.socket(), std::filesystem::perms::all);
  const bool as_root = ::geteuid() == 0;
  // Without root, the test's own user would read the file through its owner bits, so all bits are
  // removed; root ignores modes, so the child changes its ids instead.
  if (!as_root) std::filesystem::permissions(ini, std::filesystem::perms::none);
  pid_t child = ::fork();
  if (child == 0) {
    // Root reads every file: the caller becomes another user.
    if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    if (!_IsTelvarInstalled()) ::_exit(91);
    TELVARAPIHANDLE* api = nullptr;
    if (_InitializeTelvarApi(&api, "app") != TELVAR_OK) ::_exit(92);
    int32_t number = -1;
    if (_SendTelvarErrorMessage(api, 2, "sub", &number, "from the group") != TELVAR_OK) ::_exit(93);
    // The installed engine takes text updates.
    if (_SendTelvarUpdateMessage(api, number, "still from the group") != TELVAR_OK) ::_exit(94);
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << WEXITSTATUS(status);
  std::filesystem::permissions(ini, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  bool updated = false;
  // Only the update carries this text, so finding it proves that the second call from the child
  // reached the server.
  for (const auto& record : installation.handler().Posted())
    if (record.eventtext == "still from the group") updated = true;
  EXPECT_TRUE(updated);
  installation.StopEngine();
}

// What each call puts on the wire.
struct Sent {
  // One field for each TTelvarMessage field compared below, in the order the case table lists
  // them.
  int status, type, category;
  std::string origincode, eventtext;
  int timeout, sequencenumber;
};

// The cases run in order and share api, number and heartbeat: the heartbeat cases need "heartbeat
// start" first, and "api end" clears api.handle so ApiHandle does not end it a second time. New
// messages carry sequence number -1. The origin is "LM/" plus the application, then "/" plus the
// sub-process only when that is non-empty. A notification's status is 16 plus the low four bits of
// its code (0x25 gives 16+5=21), and a reply's is 32 plus them (17 gives 32+1=33).
TEST(ClientApi, WhatEachCallSends) {
  ApiInstallation installation;
  ApiHandle api;
  TELVARHEARTBEATHANDLE* heartbeat = nullptr;
  int32_t number = 0;
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    Sent sent;
  } cases[] = {
      {"error", [&] { return _SendTelvarErrorMessage(api.handle, 3, "sub", &number, "disk full"); },
       {0, 1, 3, "LM/app/sub", "disk full", 0, -1}},
      {"warning", [&] { return _SendTelvarWarningMessage(api.handle, 1, "sub", &number, "disk low"); },
       {0, 2, 1, "LM/app/sub", "disk low", 0, -1}},
      {"hint without sub-process", [&] { return _SendTelvarHintMessage(api.handle, 4, "", "started"); },
       {0, 3, 4, "LM/app", "started", 0, -1}},
      {"null texts are empty", [&] { return _SendTelvarErrorMessage(api.handle, 2, nullptr, &number, nullptr); },
       {0, 1, 2, "LM/app", "", 0, -1}},
      {"update", [&] { return _SendTelvarUpdateMessage(api.handle, 12, "new text"); },
       {0, 1, 2, "LM/app", "new text", 0, 12}},
      {"cancel", [&] { return _SendTelvarCancelMessage(api.handle, 99, 12); }, {19, 1, 2, "LM/app", "", 0, 12}},
      {"action", [&] { return _SendTelvarActionMessage(api.handle, 99, 12); }, {17, 1, 2, "LM/app", "", 0, 12}},
      {"reject", [&] { return _SendTelvarRejectMessage(api.handle, 99, 12); }, {20, 1, 2, "LM/app", "", 0, 12}},
      {"solve", [&] { return _SendTelvarSolveMessage(api.handle, 99, 12); }, {18, 1, 2, "LM/app", "", 0, 12}},
      {"solve number 0", [&] { return _SendTelvarSolveMessage(api.handle, 99, 0); }, {18, 1, 2, "LM/app", "", 0, 0}},
      {"notification", [&] { return _SendTelvarNotification(api.handle, 12, 2); }, {18, 1, 2, "LM/app", "", 0, 12}},
      {"notification, low bits", [&] { return _SendTelvarNotification(api.handle, 0, 0x25); },
       {21, 1, 2, "LM/app", "", 0, 0}},
      {"reply", [&] { return _SendTelvarReply(api.handle, 12, 1); }, {33, 1, 2, "LM/app", "", 0, 12}},
      {"reply, low bits", [&] { return _SendTelvarReply(api.handle, 12, 17); }, {33, 1, 2, "LM/app", "", 0, 12}},
      {"heartbeat start", [&] { return _InitializeTelvarHeartbeat(api.handle, "beat", 60, &heartbeat); },
       {0, 4, 2, "LM/app/beat", "Heartbeat", 60, -1}},
      {"heartbeat", [&] { return _SendTelvarHeartbeat(heartbeat); }, {0, 4, 2, "LM/app/beat", "Heartbeat", 60, -1}},
      {"heartbeat end", [&] { return _TerminateTelvarHeartbeat(heartbeat); },
       {19, 4, 2, "LM/app/beat", "Heartbeat", 60, -1}},
      {"api end", [&] { return _TerminateTelvarApi(std::exchange(api.handle, nullptr)); },
       {19, 4, 2, "LM/app", "", 0, -1}},
  };
  const std::string user = platform::EffectiveUserName();
  for (const Case& c : cases) {
    // Clearing before each call leaves exactly that call's record in Posted(), which the size
    // assertion below then requires.
    installation.handler().ClearPosted();
    EXPECT_EQ(c.call(), TELVAR_OK) << c.what;
    std::vector<TTelvarMessage> posted = installation.handler().Posted();
    ASSERT_EQ(posted.size(), 1u) << c.what;
    const TTelvarMessage& record = posted[0];
    EXPECT_EQ(record.status, c.sent.status) << c.what;
    EXPECT_EQ(record.type, c.sent.type) << c.what;
    EXPECT_EQ(record.category, c.sent.category) << c.what;
    EXPECT_EQ(record.origincode, c.sent.origincode) << c.what;
    EXPECT_EQ(record.originname, "Local Monitor") << c.what;
    EXPECT_EQ(record.eventtext, c.sent.eventtext) << c.what;
    EXPECT_EQ(record.timeout, c.sent.timeout) << c.what;
    EXPECT_EQ(record.sequencenumber, c.sent.sequencenumber) << c.what;
    // Every call here comes from this process, so each record carries its pid.
    EXPECT_EQ(record.pipepid, ::getpid()) << c.what;
    // Only replies (status 33 here) are signed, and only with a user name shorter than 32
    // characters; every other record has an empty reviser.
    EXPECT_EQ(record.reviser, record.status >= 32 && user.size() < 32 ? user : "") << c.what;
  }
}

TEST(ClientApi, NewMessagesReturnTheEngineNumber) {
  ApiInstallation installation;
  ApiHandle api;
  int32_t first = 0, second = 0;
  EXPECT_EQ(_SendTelvarErrorMessage(api.handle, 1, "sub", &first, "one"), TELVAR_OK);
  EXPECT_EQ(_SendTelvarWarningMessage(api.handle, 1, "sub", &second, "two"), TELVAR_OK);
  // The fake handler numbers new messages from 1 on, so the first two sends get 1 and 2.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  // A null out-pointer is accepted: the message is still sent and no number is written.
  EXPECT_EQ(_SendTelvarErrorMessage(api.handle, 1, "sub", nullptr, "number not wanted"), TELVAR_OK);

  // A text longer than a pipe message is cut, and still acknowledged.
  EXPECT_EQ(_SendTelvarErrorMessage(api.handle, 1, "sub", &first, std::string(6000, 'x').c_str()), TELVAR_OK);
  // The 6000-character text goes beyond one pipe message, yet the call still returns a positive
  // number.
  EXPECT_GT(first, 0);
}

// Every case below must fail its checks before posting anything, which the final check of an empty
// Posted() confirms. Categories outside 1 to 4 and null handles are refused. Update, cancel,
// action and reject refuse numbers of 0 or below, while solve with 0 is sent in WhatEachCallSends.
TEST(ClientApi, RefusedBeforeAnythingIsSent) {
  ApiInstallation installation;
  ApiHandle api;
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t result;
  };
  int32_t number = 0;
  auto error_with = [&](TELVARAPIHANDLE* handle, int category) {
    // Setting number to 77 first proves that the failing call itself writes -1.
    number = 77;
    int32_t result = _SendTelvarErrorMessage(handle, category, "sub", &number, "text");
    EXPECT_EQ(number, -1) << "the out value is -1 after every failure";
    return result;
  };
  auto warning_with = [&](int category) {
    number = 77;
    int32_t result = _SendTelvarWarningMessage(api.handle, category, "sub", &number, "text");
    EXPECT_EQ(number, -1);
    return result;
  };
  const Case cases[] = {
      {"error category 0", [&] { return error_with(api.handle, 0); }, TELVAR_FAILED},
      {"error category 5", [&] { return error_with(api.handle, 5); }, TELVAR_FAILED},
      {"error without handle", [&] { return error_with(nullptr, 1); }, TELVAR_FAILED},
      {"warning category 5", [&] { return warning_with(5); }, TELVAR_FAILED},
      {"hint category 0", [&] { return _SendTelvarHintMessage(api.handle, 0, "", "x"); }, TELVAR_FAILED},
      {"update number 0", [&] { return _SendTelvarUpdateMessage(api.handle, 0, "x"); }, TELVAR_FAILED},
      {"update without handle", [&] { return _SendTelvarUpdateMessage(nullptr, 3, "x"); }, TELVAR_FAILED},
      {"cancel number 0", [&] { return _SendTelvarCancelMessage(api.handle, 0, 0); }, TELVAR_FAILED},
      {"action number 0", [&] { return _SendTelvarActionMessage(api.handle, 0, 0); }, TELVAR_FAILED},
      {"reject number -3", [&] { return _SendTelvarRejectMessage(api.handle, 0, -3); }, TELVAR_FAILED},
      {"solve without handle", [&] { return _SendTelvarSolveMessage(nullptr, 0, 4); }, TELVAR_FAILED},
      {"notification without handle", [&] { return _SendTelvarNotification(nullptr, 4, 1); }, TELVAR_FAILED},
      {"reply without handle", [&] { return _SendTelvarReply(nullptr, 4, 1); }, TELVAR_FAILED},
      {"heartbeat start without api", [&] {
         // Non-null at first, so the check below proves the refused start writes nullptr.
         TELVARHEARTBEATHANDLE* heartbeat = reinterpret_cast<TELVARHEARTBEATHANDLE*>(1);
         int32_t result = _InitializeTelvarHeartbeat(nullptr, "beat", 60, &heartbeat);
         EXPECT_EQ(heartbeat, nullptr);
         return result;
       },
       TELVAR_NO_API_HANDLE},
      {"heartbeat without handle", [&] { return _SendTelvarHeartbeat(nullptr); }, TELVAR_NO_HEARTBEAT_HANDLE},
      {"heartbeat end without handle", [&] { return _TerminateTelvarHeartbeat(nullptr); }, TELVAR_FAILED},
      {"api end without handle", [&] { return _TerminateTelvarApi(nullptr); }, TELVAR_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.result) << c.what;
  EXPECT_TRUE(installation.handler().Posted().empty());
}

// Updates are posted only when the installation's version is at least 4.7; otherwise they are
// dropped while still returning TELVAR_OK. From the table: "4.10" counts its minor as 10 and
// passes, "4" with no minor fails, a space after '=' is tolerated, a third part as in "4.7.2" does
// not matter, and a missing or non-numeric version blocks updates.
TEST(ClientApi, UpdatesNeedAnEngineOfVersionFourSevenOrLater) {
  struct Case {
    const char* version_line;
    bool sent;
  } cases[] = {
      {"Version=4.6", false}, {"Version=4.7", true},  {"Version=5", true},     {"Version=4", false},
      {"Version=4.10", true}, {"Version=3.9", false}, {"Version= 4.7", true}, {"", false},
      {"Version=x.9", false}, {"Version=4.7.2", true},
  };
  for (const Case& c : cases) {
    ApiInstallation installation(InstallationIni("Software\\QARN\\qarnTelvar", c.version_line));
    ApiHandle api;
    EXPECT_EQ(_SendTelvarUpdateMessage(api.handle, 5, "text"), TELVAR_OK) << c.version_line;
    EXPECT_EQ(installation.handler().Posted().size(), c.sent ? 1u : 0u) << c.version_line;
  }
  // The first installation section present gives the version.
  ApiInstallation both("[Software\\Orvane\\Orvane Telvar\\settings]\nVersion=5.0\n"
                       "[Software\\QARN\\qarnTelvar]\nVersion=4.6\n");
  // The 4.6 in the second section decides over the 5.0 in the older-named section written before
  // it, so nothing is posted.
  ApiHandle api;
  EXPECT_EQ(_SendTelvarUpdateMessage(api.handle, 5, "text"), TELVAR_OK);
  EXPECT_TRUE(both.handler().Posted().empty());
}

// The first pass makes the handler refuse records and the second stops the server. In both,
// sending calls and heartbeat ends fail with number -1, while heartbeat starts and sends are sent
// blind and return TELVAR_OK.
TEST(ClientApi, ResultsWithTheEngineStoppedOrNotInitialised) {
  ApiInstallation installation;
  ApiHandle api;
  TELVARHEARTBEATHANDLE* heartbeat = nullptr;
  ASSERT_EQ(_InitializeTelvarHeartbeat(api.handle, "beat", 60, &heartbeat), TELVAR_OK);

  for (const char* state : {"not initialised", "stopped"}) {
    if (std::string(state) == "stopped") {
      installation.StopEngine();
    } else {
      installation.handler().SetAccepting(false);
    }
    const auto started = std::chrono::steady_clock::now();
    int32_t number = 0;
    EXPECT_EQ(_SendTelvarErrorMessage(api.handle, 1, "sub", &number, "x"), TELVAR_FAILED) << state;
    EXPECT_EQ(number, -1) << state;
    EXPECT_EQ(_SendTelvarHintMessage(api.handle, 1, "sub", "x"), TELVAR_FAILED) << state;
    EXPECT_EQ(_SendTelvarReply(api.handle, 3, 1), TELVAR_FAILED) << state;
    EXPECT_EQ(_SendTelvarSolveMessage(api.handle, 0, 3), TELVAR_FAILED) << state;
    EXPECT_EQ(_SendTelvarHeartbeat(heartbeat), TELVAR_OK) << state;
    TELVARHEARTBEATHANDLE* second = nullptr;
    EXPECT_EQ(_InitializeTelvarHeartbeat(api.handle, "other", 60, &second), TELVAR_OK) << state;
    EXPECT_EQ(_TerminateTelvarHeartbeat(second), TELVAR_FAILED) << state;
    // The three-second bound checks that no call waits for a server that will not answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << state << ": the calls fail at once";
  }
  // The server is stopped by now, so ending the first heartbeat fails as well.
  EXPECT_EQ(_TerminateTelvarHeartbeat(heartbeat), TELVAR_FAILED);
}

TEST(ClientApi, CProgramUsesTheHeaderAndExports) {
  ApiInstallation installation;
  const std::filesystem::path output = installation.home() / "c_client.out";
  // The shell redirects the program's output into the home. With exec, the program takes the
  // shell's pid, so program.pid() is the pid the records carry, and it inherits TELVAR_HOME from
  // this process.
  telvar::testing::ChildProcess program(
      "/bin/sh", {"-c", "exec \"$0\" > \"$1\"", (platform::ProgramFolder() / "qarntlvr_c_client").string(),
                  output.string()});
  auto status = program.WaitForExit(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << "the C program's checks failed; see its standard error";

  std::vector<TTelvarMessage> posted = installation.handler().Posted();
  // The refused category 5 call and the heartbeat sent with NULL post nothing. That leaves the
  // error, the reply, the heartbeat start, one heartbeat, the API's end and the heartbeat's end.
  ASSERT_EQ(posted.size(), 6u);
  EXPECT_EQ(posted[0].origincode, "LM/capp/sub");
  EXPECT_EQ(posted[0].eventtext, "from C");
  EXPECT_EQ(posted[0].category, 1);
  EXPECT_EQ(posted[0].pipepid, program.pid());
  EXPECT_EQ(posted[1].status, 33);
  // The reply names the number the fake handler gave the C program's error, its first message and
  // so 1.
  EXPECT_EQ(posted[1].sequencenumber, 1);
  EXPECT_EQ(posted[2].origincode, "LM/capp/beat");
  EXPECT_EQ(posted[3].type, kTypeHeartbeat);
  EXPECT_EQ(posted[4].origincode, "LM/capp");  // the API handle's end
  EXPECT_EQ(posted[4].status, 19);
  EXPECT_EQ(posted[5].origincode, "LM/capp/beat");  // the heartbeat's end, after its API handle
  EXPECT_EQ(posted[5].status, 19);
}

}  // namespace
}  // namespace telvar
