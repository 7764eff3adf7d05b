/*
 * Runs the telvarsend program as a real child process against a test installation, then checks its
 * exit status, its standard output and error, and the messages the installation's handler
 * received. Each test builds an ApiInstallation first and then starts one Telvarsend per command
 * line. Wait must come before out() or err(), because the files are complete only once the process
 * has ended. The first test clears the handler's posted list before each case, so posted[0] is
 * that case's own message.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "api/tests/api_fixture.h"
#include "platform/home.h"
#include "platform/process.h"
#include "testing/child_process.h"

namespace telvar {
namespace {

using namespace std::chrono_literals;
using testing::ApiInstallation;

// Reads the whole file into a string; a file that cannot be opened yields an empty string, because
// the stream then delivers no characters.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// telvarsend as a process of its own, with its output in files of the home.
class Telvarsend {
 public:
  // Starts the program through /bin/sh so that the shell redirects standard output and error into
  // the files out and err in the installation home. Because of exec, the shell is replaced, so the
  // child's pid is telvarsend's own, and the first test compares it with pipepid.
  Telvarsend(const ApiInstallation& installation, std::vector<std::string> arguments)
      : out_(installation.home() / "out"), err_(installation.home() / "err") {
    // The program path becomes $0 and each test argument one element of $@, so arguments reach
    // telvarsend unchanged, with no word splitting.
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" > \"" + out_.string() + "\" 2> \"" + err_.string() + "\"",
                                      (platform::ProgramFolder() / "telvarsend").string()};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    process_ = std::make_unique<telvar::testing::ChildProcess>("/bin/sh", shell);
  }
  // Waits up to 60 seconds; a process that has not ended records a test failure and returns -1,
  // which matches no expected status.
  int Wait() {
    auto status = process_->WaitForExit(60s);
    EXPECT_TRUE(status) << "telvarsend did not end";
    return status.value_or(-1);
  }
  telvar::testing::ChildProcess& process() { return *process_; }
  std::string out() const { return ReadFile(out_); }
  std::string err() const { return ReadFile(err_); }

 private:
  // Every run in one installation uses the same two paths and the redirect truncates them, so each
  // new Telvarsend overwrites the previous run's output.
  std::filesystem::path out_, err_;
  std::unique_ptr<telvar::testing::ChildProcess> process_;
};

// Raises one error first; it gets sequence number 1, printed as "1\n", and the update, answer and
// notify cases below refer to it.
TEST(Telvarsend, RaisesAndAnswersMessages) {
  ApiInstallation installation;
  Telvarsend raise(installation, {"-a", "backup", "-s", "nightly", "-c", "operator", "error", "backup of /srv failed"});
  ASSERT_EQ(raise.Wait(), 0) << raise.err();
  EXPECT_EQ(raise.out(), "1\n");
  EXPECT_EQ(raise.err(), "");

  struct Case {
    std::vector<std::string> arguments;
    int status, type, category, sequencenumber;
    std::string origincode, eventtext;
  } cases[] = {
      {{"-a", "backup", "warning", "disk low"}, 0, 2, 2, -1, "LM/backup", "disk low"},
      {{"-a", "backup", "-s", "x", "-c", "4", "hint", "started"}, 0, 3, 4, -1, "LM/backup/x", "started"},
      {{"-a", "backup", "update", "1", "failed twice"}, 0, 1, 2, 1, "LM/backup", "failed twice"},
      {{"-a", "backup", "action", "1"}, 17, 1, 2, 1, "LM/backup", ""},
      {{"-a", "backup", "solved", "1"}, 18, 1, 2, 1, "LM/backup", ""},
      {{"-a", "backup", "rejected", "1"}, 20, 1, 2, 1, "LM/backup", ""},
      {{"-a", "backup", "cancelled", "1"}, 19, 1, 2, 1, "LM/backup", ""},
      {{"-a", "backup", "notify", "1", "solved"}, 18, 1, 2, 1, "LM/backup", ""},
      {{"-a", "web", "reply", "1", "action"}, 33, 1, 2, 1, "LM/web", ""},
      {{"-s", "queue", "-t", "600", "heartbeat"}, 0, 4, 2, -1, "LM/telvarsend/queue", "Heartbeat"},
  };
  for (const Case& c : cases) {
    // Without this clear, posted[0] would still be an earlier case's message, such as the raise.
    installation.handler().ClearPosted();
    Telvarsend run(installation, c.arguments);
    // The second-last argument labels failures: for {"-a","backup","warning","disk low"} it is
    // "warning", and for the heartbeat case it is "600".
    const std::string what = c.arguments[c.arguments.size() - 2];
    ASSERT_EQ(run.Wait(), 0) << what << ": " << run.err();
    std::vector<TTelvarMessage> posted = installation.handler().Posted();
    ASSERT_EQ(posted.size(), 1u) << what;
    EXPECT_EQ(posted[0].status, c.status) << what;
    EXPECT_EQ(posted[0].type, c.type) << what;
    EXPECT_EQ(posted[0].category, c.category) << what;
    EXPECT_EQ(posted[0].sequencenumber, c.sequencenumber) << what;
    EXPECT_EQ(posted[0].origincode, c.origincode) << what;
    EXPECT_EQ(posted[0].eventtext, c.eventtext) << what;
    EXPECT_EQ(posted[0].pipepid, run.process().pid()) << what;
  }
  // After the last clear, Posted() holds only the heartbeat case, so this checks that its -t 600
  // arrived as the timeout.
  EXPECT_EQ(installation.handler().Posted()[0].timeout, 600);
}

// Each bad command line must end with its status and exactly one line on standard error containing
// the expected text. Status 2 covers usage errors, and status 5 covers a post that was not
// accepted.
TEST(Telvarsend, ExitStatusAndMessageOnFailure) {
  ApiInstallation installation;
  struct Case {
    std::vector<std::string> arguments;
    int exit_status;
    std::string message;
  } cases[] = {
      {{}, 2, "no command given"},
      {{"error"}, 2, "error takes one TEXT"},
      {{"frobnicate", "x"}, 2, "unknown command"},
      {{"-c", "chief", "error", "x"}, 2, "--category"},
      {{"solved", "seven"}, 2, "SEQ must be a number"},
      {{"reply", "3", "maybe"}, 2, "unknown KIND"},
      {{"--every", "0", "heartbeat"}, 2, "--every"},
      {{"--bogus", "hint", "x"}, 2, "unknown option"},
      {{"cancelled", "0"}, 5, "not reached or did not accept"},
  };
  for (const Case& c : cases) {
    Telvarsend run(installation, c.arguments);
    EXPECT_EQ(run.Wait(), c.exit_status) << c.message;
    const std::string err = run.err();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Exactly one newline means the error is reported on a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  // No case in the table may leave a message posted, including the one that fails with status 5.
  EXPECT_TRUE(installation.handler().Posted().empty());

  Telvarsend help(installation, {"--help"});
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.out().find("Examples:"), std::string::npos);

  // With the handler declining, telvarsend exits 5 and prints no sequence number, unlike the
  // accepted raise that printed "1\n".
  installation.handler().SetAccepting(false);
  Telvarsend declined(installation, {"error", "x"});
  EXPECT_EQ(declined.Wait(), 5);
  EXPECT_EQ(declined.out(), "");

  // With the engine stopped, the exit status is still 5, but the message says the engine was not
  // reached.
  installation.StopEngine();
  Telvarsend stopped(installation, {"hint", "x"});
  EXPECT_EQ(stopped.Wait(), 5);
  EXPECT_NE(stopped.err().find("engine was not reached"), std::string::npos) << stopped.err();
}

TEST(Telvarsend, NotInstalled) {
  // Built with nullopt, the installation makes telvarsend report that it is not installed and exit
  // with 9.
  ApiInstallation installation(std::nullopt);
  Telvarsend run(installation, {"hint", "x"});
  EXPECT_EQ(run.Wait(), 9);
  EXPECT_NE(run.err().find("not installed"), std::string::npos) << run.err();
}

// With -e 1, telvarsend keeps sending heartbeats until SIGTERM arrives. After at least two have
// been posted, the signal must end it with status 0, and its last post must carry status 19 for
// the same origin.
TEST(Telvarsend, RepeatedHeartbeatsEndTheWatchWhenStopped) {
  ApiInstallation installation;
  Telvarsend run(installation, {"-a", "agent", "-s", "main", "-t", "60", "-e", "1", "heartbeat"});
  ASSERT_TRUE(installation.handler().WaitForPosted(2, 20s)) << "no second heartbeat";
  run.process().Signal(SIGTERM);
  EXPECT_EQ(run.Wait(), 0) << run.err();
  std::vector<TTelvarMessage> posted = installation.handler().Posted();
  // Two heartbeats plus the final message make at least three posts.
  ASSERT_GE(posted.size(), 3u);
  // Every post except the last must be a heartbeat with the -t timeout of 60.
  for (std::size_t i = 0; i + 1 < posted.size(); ++i) {
    EXPECT_EQ(posted[i].status, 0);
    EXPECT_EQ(posted[i].type, kTypeHeartbeat);
    EXPECT_EQ(posted[i].origincode, "LM/agent/main");
    EXPECT_EQ(posted[i].timeout, 60);
  }
  EXPECT_EQ(posted.back().status, 19);
  EXPECT_EQ(posted.back().origincode, "LM/agent/main");
}

}  // namespace
}  // namespace telvar
