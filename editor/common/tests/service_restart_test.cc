// The engine service's restart against a fake systemctl that records its calls
// and answers the unit's states, and the display's start from a program folder.
#include "editor/common/service_restart.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_systemctl.h"
#include "testing/temp_dir.h"

namespace telvar::editor {
namespace {

namespace fs = std::filesystem;

// The argument lines the fake systemctl records, one per call; comparing whole call lists shows
// which steps ran.
const std::string kShow = "show --property=LoadState,ActiveState qarnTelvar.service";
const std::string kStop = "stop --no-block qarnTelvar.service";
const std::string kStart = "start qarnTelvar.service";
// The fixed start of every restart failure text.
const std::string kFailure = "Failed to (re)start the QARN-Telvar!\nError:";
const std::string kManagerFailure =
    "Failed to open the Service Control manager!\nYou probably have too less system privileges, so you are not "
    "permitted to access the Service control manager!\nError:";

// The whole file as text, or an empty string when it cannot be opened.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test gets a temporary folder holding the fake systemctl, its control files and a programs
// folder. Pauses are counted, not slept.
class ServiceRestartTest : public ::testing::Test {
 public:
  ServiceRestartTest() {
    programs_ = dir_.path() / "programs";
    fs::create_directory(programs_);
    // The fake is driven by files in the folder: "states" lists the answers to successive state
    // queries, a "fail-..." file makes that command fail and print its content, and every call is
    // appended to "systemctl.calls".
    options_.control = platform::ServiceControl(telvar::testing::WriteFakeSystemctl(dir_.path()).string());
    options_.pause_one_second = [this] { ++pauses_; };
  }

  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_.path() / name) << text; }
  // Clears the control files and counter between table rows, so one case's answers and calls do
  // not leak into the next.
  void Reset() {
    for (const char* name : {"systemctl.calls", "states", "fail-start", "fail-stop", "fail-show", "install.calls"})
      fs::remove(dir_.path() / name);
    pauses_ = 0;
  }
  std::vector<std::string> Calls() { return ReadLines(dir_.path() / "systemctl.calls"); }
  // A stand-in wrapper that records its arguments and prints `output`.
  void WriteWrapper(const std::string& output) {
    // The script appends its arguments to install.calls and echoes `output` inside single quotes,
    // so the output may not contain a single quote.
    telvar::testing::WriteExecutable(
        programs_ / "telvarservice",
        "#!/bin/sh\necho \"$*\" >> \"" + (dir_.path() / "install.calls").string() + "\"\necho '" + output + "'\n");
  }

  telvar::testing::TempDir dir_;
  fs::path programs_;
  TServiceRestartOptions options_;
  int pauses_ = 0;
};

TEST_F(ServiceRestartTest, StopsWhatRunsAndStartsUnlessFoundStarting) {
  struct Case {
    const char* name;
    std::string states;  // answers of the state queries, in order
    std::vector<std::string> calls;
    int pauses;
    bool ok;
    std::string error_text;
  };
  // Trace of "running": active, then stop, then deactivating after pause 1 and inactive after
  // pause 2, then start. "never stops" runs out its three polls while active, so it never starts.
  // "stopping" needs no stop request at all.
  const Case cases[] = {
      {"stopped", "inactive\n", {kShow, kStart}, 0, true, ""},
      {"failed before", "failed\n", {kShow, kStart}, 0, true, ""},
      {"stopping: started once stopped", "deactivating\n", {kShow, kStart}, 0, true, ""},
      {"running", "active\ndeactivating\ninactive\n", {kShow, kStop, kShow, kShow, kStart}, 2, true, ""},
      {"running, fails while stopping", "active\nfailed\n", {kShow, kStop, kShow, kStart}, 1, true, ""},
      {"starting", "activating\n", {kShow}, 0, false,
       kFailure + "qarnTelvar.service is starting (activating); try again once it runs."},
      {"never stops", "active\nactive\nactive\nactive\n", {kShow, kStop, kShow, kShow, kShow}, 3, false,
       kFailure + "qarnTelvar.service did not stop within 3 seconds."},
      {"still stopping when the polls run out", "active\ndeactivating\ndeactivating\ndeactivating\n",
       {kShow, kStop, kShow, kShow, kShow, kStart}, 3, true, ""},
  };
  // Three polls keep the "never stops" row short and make its message say 3 seconds.
  options_.max_polls = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Write("states", c.states);
    TServiceRestartResult result = RestartTelvarService(programs_, options_);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.error_text, c.error_text);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(pauses_, c.pauses);
  }
}

TEST_F(ServiceRestartTest, FailuresCarryTheSystemsText) {
  struct Case {
    const char* name;
    std::string states;
    const char* fail_file;
    std::string said;
    std::string error_text;
    std::vector<std::string> calls;
  };
  // Without any words from systemctl, the text names the full command and its exit status instead.
  const Case cases[] = {
      {"start refused", "inactive\n", "fail-start", "Failed to start qarnTelvar.service: Access denied\n",
       kFailure + "Failed to start qarnTelvar.service: Access denied", {kShow, kStart}},
      {"start refused without a word", "inactive\n", "fail-start", "",
       kFailure + "\"" + options_.control.Command() + " start qarnTelvar.service\" exited with status 1",
       {kShow, kStart}},
      {"stop refused: nothing is started", "active\n", "fail-stop", "Access denied\n", kFailure + "Access denied",
       {kShow, kStop}},
      {"no service manager", "", "fail-show",
       "System has not been booted with systemd as init system (PID 1). Can't operate.\n",
       kManagerFailure + "System has not been booted with systemd as init system (PID 1). Can't operate.", {kShow}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Write("states", c.states);
    Write(c.fail_file, c.said);
    TServiceRestartResult result = RestartTelvarService(programs_, options_);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error_text, c.error_text);
    EXPECT_EQ(Calls(), c.calls);
  }

  // A path with no program behind it: even the first query cannot run, so the manager text carries
  // the system's error.
  options_.control = platform::ServiceControl((dir_.path() / "no-systemctl").string());
  EXPECT_EQ(RestartTelvarService(programs_, options_).error_text,
            kManagerFailure + "No such file or directory (0x2)");
}

TEST_F(ServiceRestartTest, MissingServiceIsInstalledByTheWrapperOfTheProgramFolder) {
  WriteWrapper("QARN-Telvar installed.");
  // "not-found" is how a missing unit reads; the second answer is the state after the install.
  Write("states", "not-found\ninactive\n");
  TServiceRestartResult result = RestartTelvarService(programs_, options_);
  EXPECT_TRUE(result.ok) << result.error_text;
  EXPECT_EQ(ReadLines(dir_.path() / "install.calls"), std::vector<std::string>{"-install"});
  EXPECT_EQ(Calls(), (std::vector<std::string>{kShow, kShow, kStart}));

  // A wrapper that could not install says why; nothing is started.
  Reset();
  WriteWrapper("OpenSCManager failed - Permission denied (0xd)");
  // Still "not-found" after the install: the wrapper's printed line becomes the reason, and start
  // is never called.
  Write("states", "not-found\nnot-found\n");
  result = RestartTelvarService(programs_, options_);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error_text, kFailure + "OpenSCManager failed - Permission denied (0xd)");
  EXPECT_EQ(Calls(), (std::vector<std::string>{kShow, kShow}));

  // Without a wrapper in the program folder.
  Reset();
  fs::remove(programs_ / "telvarservice");
  Write("states", "not-found\n");
  // Without a wrapper the install cannot run, which is reported with the restart prefix, not the
  // manager text.
  EXPECT_EQ(RestartTelvarService(programs_, options_).error_text, kFailure + "No such file or directory (0x2)");
}

// Waits for a file to appear with content, at most `deadline`.
bool WaitForFile(const fs::path& path, std::chrono::seconds deadline) {
  // Polls every 20 ms until the deadline, so a slow start of the detached process does not fail
  // the test.
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(path) && fs::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(StartDisplay, StartsTheDisplayOfTheProgramFolderWhenNoneRuns) {
  telvar::testing::TempDir dir;
  const fs::path programs = dir.path() / "programs";
  const fs::path proc = dir.path() / "proc";  // no process runs
  fs::create_directories(programs);
  fs::create_directories(proc);
  const fs::path marker = dir.path() / "display.started";
  // Reports how it was started, then waits to be stopped.
  telvar::testing::WriteExecutable(programs / "telvardisplay",
                                   "#!/bin/sh\necho \"$$ $0 $#\" > \"" + marker.string() + ".tmp\"\nmv \"" +
                                       marker.string() + ".tmp\" \"" + marker.string() + "\"\nexec sleep 120\n");
  // The script writes its marker to a .tmp file and renames it, so the reader never sees a
  // half-written line. It reports $$, $0 and $#, and exec keeps the same pid for the later kill.
  ASSERT_TRUE(StartDisplayIfNotRunning(programs, proc));
  ASSERT_TRUE(WaitForFile(marker, std::chrono::seconds(20)));
  std::istringstream report(ReadFile(marker));
  int pid = 0;
  std::string program;
  int arguments = -1;
  report >> pid >> program >> arguments;
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTERM);
  // $0 is the full path, so the program was run by its path in the folder; no arguments were
  // passed.
  EXPECT_EQ(program, (programs / "telvardisplay").string());
  EXPECT_EQ(arguments, 0);
}

TEST(StartDisplay, ARunningDisplayIsLeftAloneAndAMissingOneIsAFailure) {
  telvar::testing::TempDir dir;
  const fs::path programs = dir.path() / "programs";  // holds no display
  const fs::path proc = dir.path() / "proc";
  fs::create_directories(programs);
  // A process folder without an exe link yields no running name, so the display is started from an
  // empty programs folder and the start fails.
  fs::create_directories(proc / "4242");
  EXPECT_FALSE(StartDisplayIfNotRunning(programs, proc));
  // An exe link whose last name differs only in letter case counts as a running display; the
  // link's target need not exist.
  fs::create_symlink("/opt/elsewhere/TelvarDisplay", proc / "4242" / "exe");
  EXPECT_TRUE(StartDisplayIfNotRunning(programs, proc));
}

}  // namespace
}  // namespace telvar::editor
