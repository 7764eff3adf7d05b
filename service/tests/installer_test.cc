/*
 * Tests install and remove against fake systemctl and useradd programs written into a temporary
 * folder. Each fake records every call as one line in its .calls file and fails when its fail-*
 * marker file exists. The fixture points every path in InstallerSetup into that folder and
 * replaces the one-second pause with a counter, so remove's stop polling runs without waiting. The
 * tests compare the printed text, the unit file left behind and the exact order of the recorded
 * calls.
 */
#include "service/installer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "service/tests/test_support.h"
#include "testing/temp_dir.h"

namespace telvar::service {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ReadLines;

// A user name that no test machine has, so install must create it.
constexpr char kMissingUser[] = "qarntelvar_test_nobody";

class InstallerTest : public ::testing::Test {
 public:
  // The user does not exist, so install has to take the useradd step; the home is the temporary
  // folder itself.
  InstallerTest() {
    units_ = dir_.path() / "units";
    fs::create_directory(units_);
    testing::WriteFakeSystemctl(dir_.path());
    testing::WriteFakeUseradd(dir_.path());
    setup_.program_path = "/opt/qarn telvar/telvarservice";
    setup_.unit_folder = units_.string();
    setup_.systemctl = (dir_.path() / "systemctl").string();
    setup_.useradd = (dir_.path() / "useradd").string();
    setup_.user = kMissingUser;
    setup_.home = dir_.path().string();
    // Counting instead of sleeping lets a test assert how many seconds remove would have waited.
    setup_.pause_one_second = [this] { ++pauses_; };
  }

  // Both helpers also expect the result 0, so every failure below shows only in the printed text:
  // each failing case still returns 0.
  std::string Install() {
    std::ostringstream out;
    EXPECT_EQ(service::Install(setup_, out), 0);
    return out.str();
  }
  std::string Remove() {
    std::ostringstream out;
    EXPECT_EQ(service::Remove(setup_, out), 0);
    return out.str();
  }
  std::vector<std::string> SystemctlCalls() { return ReadLines(dir_.path() / "systemctl.calls"); }
  std::vector<std::string> UseraddCalls() { return ReadLines(dir_.path() / "useradd.calls"); }
  // Creates an empty marker file; the fakes check only whether it exists.
  void Touch(const std::string& name) { std::ofstream(dir_.path() / name) << ""; }
  // Each line is the fake systemctl's answer to one state query, used in order.
  void States(const std::string& lines) { std::ofstream(dir_.path() / "states") << lines; }
  fs::path Unit() const { return units_ / "qarnTelvar.service"; }

  telvar::testing::TempDir dir_;
  fs::path units_;
  InstallerSetup setup_;
  int pauses_ = 0;
};

TEST_F(InstallerTest, InstallCreatesTheUserWritesTheUnitAndEnablesIt) {
  EXPECT_EQ(Install(), "QARN-Telvar installed.\n");
  std::string unit = ReadFile(Unit());
  EXPECT_NE(unit.find("ExecStart=\"/opt/qarn telvar/telvarservice\"\n"), std::string::npos);
  EXPECT_NE(unit.find(std::string("User=") + kMissingUser + "\n"), std::string::npos);
  // Masking with perms::all drops the file type bits, so the mode must be exactly 0644: only the
  // owner writes and everyone reads.
  EXPECT_EQ(fs::status(Unit()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(SystemctlCalls(), std::vector<std::string>{"--quiet enable qarnTelvar.service"});
  // useradd gets a system account with no home folder created, the configured home, a nologin
  // shell and a group of its own name.
  EXPECT_EQ(UseraddCalls(), std::vector<std::string>{"--system --no-create-home --home-dir " + setup_.home +
                                                     " --shell /usr/sbin/nologin --comment QARN-Telvar "
                                                     "--user-group " + kMissingUser});
  // Nothing but the unit is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(units_), fs::directory_iterator()), 1);
}

TEST_F(InstallerTest, InstallKeepsAnExistingUserAndAnExistingUnit) {
  // root exists on every system, so useradd is never run and its calls file is never created.
  setup_.user = "root";
  EXPECT_EQ(Install(), "QARN-Telvar installed.\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "useradd.calls"));

  std::ofstream(Unit()) << "edited by the administrator\n";
  // A second install does not overwrite the existing unit: it gives EEXIST (0x11), and the
  // administrator's text stays as it is.
  EXPECT_EQ(Install(), "CreateService failed - File exists (0x11)\n");
  EXPECT_EQ(ReadFile(Unit()), "edited by the administrator\n");
  // Enable is not run after the failed create, so the log still holds only the call from the first
  // install.
  EXPECT_EQ(SystemctlCalls().size(), 1u);  // only the first install enabled
}

TEST_F(InstallerTest, InstallFailuresPrintTheirTextAndLeaveNoUnit) {
  struct Case {
    const char* name;
    std::function<void(InstallerTest&)> arrange;
    std::string output;
  };
  // The prefix of each message names the step that failed: Unable to install for an unknown own
  // path, OpenSCManager for the unit folder, and CreateService for writing the unit, creating the
  // user and enabling it.
  const Case cases[] = {
      {"own path unknown",
       [](InstallerTest& t) {
         t.setup_.program_path.reset();
         t.setup_.program_path_error = ENOENT;
       },
       "Unable to install QARN-Telvar - No such file or directory (0x2)\n"},
      {"no unit folder", [](InstallerTest& t) { t.setup_.unit_folder = (t.dir_.path() / "none").string(); },
       "OpenSCManager failed - No such file or directory (0x2)\n"},
      {"unit folder is a file", [](InstallerTest& t) { t.setup_.unit_folder = t.setup_.useradd; },
       "OpenSCManager failed - Not a directory (0x14)\n"},
      {"path with a line break", [](InstallerTest& t) { t.setup_.program_path = "/opt/x\n[Service]"; },
       "CreateService failed - Invalid argument (0x16)\n"},
      {"useradd fails", [](InstallerTest& t) { t.Touch("fail-useradd"); },
       "CreateService failed - \"" + setup_.useradd +
           " --system --no-create-home --home-dir " + setup_.home +
           " --shell /usr/sbin/nologin --comment QARN-Telvar --user-group " + kMissingUser +
           "\" exited with status 9 (0x9)\n"},
      {"enable fails", [](InstallerTest& t) { t.Touch("fail-enable"); },
       "CreateService failed - \"" + setup_.systemctl + " --quiet enable qarnTelvar.service\" exited with status 1 (0x1)\n"},
      {"no systemctl", [](InstallerTest& t) { t.setup_.systemctl = (t.dir_.path() / "none").string(); },
       "CreateService failed - No such file or directory (0x2)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Saved by value and restored, together with removing the marker files, so that one case's
    // changes never reach the next.
    InstallerSetup saved = setup_;
    c.arrange(*this);
    EXPECT_EQ(Install(), c.output);
    EXPECT_FALSE(fs::exists(Unit()));
    setup_ = saved;
    fs::remove(dir_.path() / "fail-useradd");
    fs::remove(dir_.path() / "fail-enable");
  }
}

TEST_F(InstallerTest, RemoveOfAStoppedServiceGoesStraightToDeletion) {
  ASSERT_EQ(Install(), "QARN-Telvar installed.\n");
  EXPECT_EQ(Remove(), "QARN-Telvar removed.\n");
  EXPECT_FALSE(fs::exists(Unit()));
  // Remove first asks for LoadState and ActiveState. No stop follows here, so it goes on to
  // disable, daemon-reload and deleting the unit, with no pause.
  EXPECT_EQ(SystemctlCalls(),
            (std::vector<std::string>{"--quiet enable qarnTelvar.service", "show --property=LoadState,ActiveState qarnTelvar.service",
                                      "--quiet disable qarnTelvar.service", "daemon-reload"}));
  EXPECT_EQ(pauses_, 0);
}

TEST_F(InstallerTest, RemoveStopsARunningServicePrintingADotEachSecond) {
  struct Case {
    std::string states;  // answers of the state queries, in order
    std::string output;
    int pauses;
  };
  // The first answer decides whether a non-blocking stop is sent. Each later answer costs one
  // pause and prints one dot: deactivating keeps it waiting, inactive or failed counts as stopped,
  // and active again means failed to stop. In the first case three answers follow the stop, giving
  // three pauses and three dots.
  const Case cases[] = {
      {"active\ndeactivating\ndeactivating\ninactive\n",
       "Stopping QARN-Telvar...\nQARN-Telvar stopped.\nQARN-Telvar removed.\n", 3},
      {"activating\nfailed\n", "Stopping QARN-Telvar.\nQARN-Telvar stopped.\nQARN-Telvar removed.\n", 1},
      {"active\ndeactivating\nactive\n", "Stopping QARN-Telvar..\nQARN-Telvar failed to stop.\nQARN-Telvar removed.\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.states);
    ASSERT_EQ(Install(), "QARN-Telvar installed.\n");
    States(c.states);
    pauses_ = 0;
    // Cleared so that only remove's calls are checked; index 1 is then the stop that follows the
    // first state query.
    fs::remove(dir_.path() / "systemctl.calls");
    EXPECT_EQ(Remove(), c.output);
    EXPECT_EQ(pauses_, c.pauses);
    EXPECT_EQ(SystemctlCalls()[1], "stop --no-block qarnTelvar.service");
    EXPECT_FALSE(fs::exists(Unit()));
  }
}

TEST_F(InstallerTest, RemoveFailuresPrintTheirText) {
  // Nothing is installed yet, so the missing unit is reported as an OpenService failure with
  // ENOENT.
  EXPECT_EQ(Remove(), "OpenService failed - No such file or directory (0x2)\n");
  setup_.unit_folder = (dir_.path() / "none").string();
  EXPECT_EQ(Remove(), "OpenSCManager failed - No such file or directory (0x2)\n");
  setup_.unit_folder = units_.string();

  // A refused stop prints nothing for it; a refused disable keeps the unit.
  ASSERT_EQ(Install(), "QARN-Telvar installed.\n");
  States("active\n");
  Touch("fail-stop");
  Touch("fail-disable");
  // Only the disable failure is printed, and because the unit stays, the result is still 0 as the
  // helper expects.
  EXPECT_EQ(Remove(), "DeleteService failed - \"" + setup_.systemctl +
                          " --quiet disable qarnTelvar.service\" exited with status 1 (0x1)\n");
  EXPECT_TRUE(fs::exists(Unit()));
}

}  // namespace
}  // namespace telvar::service
