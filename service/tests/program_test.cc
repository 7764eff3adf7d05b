// The telvarservice program itself, run as a process from a folder of its own
// beside the stand-in engine, the way an installation keeps them.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "platform/child_process.h"
#include "service/tests/test_support.h"
#include "testing/temp_dir.h"

namespace telvar::service {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;
using platform::CommandResult;
using platform::RunCommand;
using testing::Summary;

// The exact text the program prints outside systemd, and also at the start of the service path.
constexpr char kUsage[] =
    "qarnTelvar.exe -install          to install the service\n"
    "qarnTelvar.exe -remove           to remove the service\n"
    "\nStartServiceCtrlDispatcher being called.\n"
    "This may take several seconds.  Please wait.\n";

class ProgramTest : public ::testing::Test {
 protected:
  // The built program and the test engine are copied side by side, because the service starts the
  // engine from its own folder. The environment is reset so that each test starts outside systemd,
  // with the engine exiting 0 and recording its starts in the runs file.
  ProgramTest() {
    // A folder name that needs quoting and escaping in the unit.
    folder_ = dir_.path() / "bin dir%1";
    fs::create_directory(folder_);
    fs::copy_file(TELVAR_SERVICE_PROGRAM, folder_ / "telvarservice");
    fs::copy_file(TELVAR_STANDIN_FOLDER "/telvarengine", folder_ / "telvarengine");
    ::unsetenv("NOTIFY_SOCKET");
    ::setenv("STANDIN_RUNS", (dir_.path() / "runs").c_str(), 1);
    ::setenv("STANDIN_CODES", "0", 1);
    ::unsetenv("STANDIN_RUN_MS");
    ::unsetenv("STANDIN_TERM_CODE");
  }
  // NOTIFY_SOCKET is unset again so that a test which set it cannot make later tests run as a
  // service.
  ~ProgramTest() override { ::unsetenv("NOTIFY_SOCKET"); }

  CommandResult Run(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {(folder_ / "telvarservice").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // Waits for the program to end and returns its exit code and output.
    return RunCommand(command);
  }

  telvar::testing::TempDir dir_;
  fs::path folder_;
};

TEST_F(ProgramTest, OutsideSystemdPrintsTheUsageAndEndsWithZero) {
  // Any argument that is not a switch takes the service path, which without NOTIFY_SOCKET only
  // prints the usage and returns 0.
  for (const char* argument : {"", "-installx", "service"}) {
    SCOPED_TRACE(argument);
    CommandResult result = Run({argument});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, kUsage);
  }
  // The engine was never started, so no runs file exists.
  EXPECT_FALSE(fs::exists(dir_.path() / "runs"));
}

TEST_F(ProgramTest, UnderSystemdRunsTheEngineUntilSigterm) {
  testing::NotifyRecorder recorder(dir_.path() / "notify");
  ::setenv("NOTIFY_SOCKET", recorder.path().c_str(), 1);
  int error = 0;
  // Started as a live child process so that it can be sent SIGTERM; its reports and the engine's
  // both reach the recorder's socket.
  std::unique_ptr<ChildProcess> wrapper = ChildProcess::Start({(folder_ / "telvarservice").string()}, true, error);
  ASSERT_TRUE(wrapper) << error;
  auto next = [&] { return Summary(recorder.Next().value_or("(none)")); };
  EXPECT_EQ(next(), "QARN-Telvar start pending (check point 1)");
  EXPECT_EQ(next(), "QARN-Telvar start pending (check point 2)");
  EXPECT_EQ(next(), "QARN-Telvar running");
  // The engine gets its switch and a signal mask in which it can take its quit message.
  EXPECT_EQ(next(), "engine start /RUNASSERVICE");
  // SIGTERM is the stop control. The check points carry on from the start reports, so stop pending
  // shows check point 3.
  wrapper->Signal(SIGTERM);
  EXPECT_EQ(next(), "QARN-Telvar stop pending (check point 3)");
  EXPECT_EQ(next(), "engine term");
  EXPECT_EQ(next(), "engine exit 0");
  EXPECT_EQ(next(), "QARN-Telvar stopped");
  // The 20-second limit keeps a wrapper that never ends from hanging the test.
  ASSERT_TRUE(wrapper->WaitFor(std::chrono::seconds(20)));
  EXPECT_EQ(wrapper->ExitCode(), 0);
  // The usage text is printed first even when running under systemd.
  EXPECT_EQ(wrapper->Output(), kUsage);
}

class ProgramInstallTest : public ProgramTest {
 protected:
  // These variables point install at the fakes in the temporary folder and set the home to the
  // program's own folder.
  ProgramInstallTest() {
    units_ = dir_.path() / "units";
    fs::create_directory(units_);
    testing::WriteFakeSystemctl(dir_.path());
    testing::WriteFakeUseradd(dir_.path());
    ::setenv("TELVAR_SYSTEMD_UNIT_DIR", units_.c_str(), 1);
    ::setenv("TELVAR_SYSTEMCTL", (dir_.path() / "systemctl").c_str(), 1);
    ::setenv("TELVAR_USERADD", (dir_.path() / "useradd").c_str(), 1);
    ::setenv("TELVAR_HOME", folder_.c_str(), 1);
  }
  ~ProgramInstallTest() override {
    for (const char* name : {"TELVAR_SYSTEMD_UNIT_DIR", "TELVAR_SYSTEMCTL", "TELVAR_USERADD", "TELVAR_HOME"}) {
      ::unsetenv(name);
    }
  }
  fs::path units_;
};

TEST_F(ProgramInstallTest, InstallsItsOwnPathAndRemovesIt) {
  CommandResult installed = Run({"/INSTALL"});
  EXPECT_EQ(installed.exit_code, 0);
  EXPECT_EQ(installed.output, "QARN-Telvar installed.\n");
  std::string unit = testing::ReadFile(units_ / "qarnTelvar.service");
  // The folder name holds a space and a %, so the path is quoted and the % is doubled.
  EXPECT_NE(unit.find("ExecStart=\"" + dir_.path().string() + "/bin dir%%1/telvarservice\"\n"), std::string::npos)
      << unit;
  // TELVAR_HOME is set, so the unit also gets an Environment line carrying the same escaped
  // folder.
  EXPECT_NE(unit.find("Environment=\"TELVAR_HOME=" + dir_.path().string() + "/bin dir%%1\"\n"), std::string::npos)
      << unit;

  // The mixed-case switch is tested end to end here.
  CommandResult removed = Run({"-Remove"});
  EXPECT_EQ(removed.exit_code, 0);
  EXPECT_EQ(removed.output, "QARN-Telvar removed.\n");
  EXPECT_FALSE(fs::exists(units_ / "qarnTelvar.service"));
}

TEST_F(ProgramInstallTest, TheUnitPassesSystemdVerification) {
  // The test is skipped rather than failed when systemd-analyze is not available.
  if (!RunCommand({"/bin/sh", "-c", "command -v systemd-analyze"}).Succeeded()) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  ASSERT_EQ(Run({"-install"}).output, "QARN-Telvar installed.\n");
  // Warnings go to standard error without failing the command: take both.
  CommandResult verified = RunCommand(
      {"/bin/sh", "-c", "systemd-analyze verify \"$0\" 2>&1", (units_ / "qarnTelvar.service").string()});
  EXPECT_EQ(verified.exit_code, 0);
  // The output must be empty, so a warning fails the test as well.
  EXPECT_EQ(verified.output, "");
}

}  // namespace
}  // namespace telvar::service
