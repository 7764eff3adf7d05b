/*
 * Tests TDriveGuard against a fake free-space source, a recording incoming list and a fake clock,
 * comparing the posted records as Describe texts. Also tests TMappedDriveSpace against a real ini
 * hive in a temporary directory and the real file system.
 */
#include "engine/monitor/drive_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "engine/monitor/tests/describe.h"
#include "engine/monitor/tests/monitor_fakes.h"
#include "platform/disk_space.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace telvar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FakeDriveSpace final : public TDriveSpace {
 public:
  // A letter missing from the map and a letter mapped to nothing both answer nothing; every call
  // is counted.
  std::optional<std::uint64_t> FreeMegabytes(char letter) override {
    ++queries;
    auto it = free_mb.find(letter);
    if (it == free_mb.end()) return std::nullopt;
    return it->second;
  }
  std::map<char, std::optional<std::uint64_t>> free_mb;
  int queries = 0;
};

class DriveGuardTest : public ::testing::Test {
 protected:
  // Moves the clock past the period and checks.
  std::vector<std::string> CheckWithFree(std::optional<std::uint64_t> free_mb) {
    space_.free_mb['C'] = free_mb;
    // 26 s is more than the 25 s period, so each call passes the gate and runs exactly one pass.
    clock_.Advance(std::chrono::seconds(26));
    guard_.Check();
    return Describe(incoming_.Take());
  }

  FakeClock clock_;
  RecordingIncomingList incoming_;
  FakeDriveSpace space_;
  TDriveGuard guard_{incoming_, 25, space_, clock_};
};

// Fields are origin|tag|status|type|category|text. Clears carry status 18 and the record's type 1
// for both tags.
constexpr const char* kErrorAlarm = "LM/DiskSpaceMonitor/C|1|0|1|2|Free space of drive: C: < 500 MB";
constexpr const char* kWarningAlarm = "LM/DiskSpaceMonitor/C|2|0|2|2|Free space of drive: C: < 1000 MB";
constexpr const char* kErrorClear = "LM/DiskSpaceMonitor/C|1|18|1|2|";
constexpr const char* kWarningClear = "LM/DiskSpaceMonitor/C|2|18|1|2|";

TEST_F(DriveGuardTest, ThresholdsRaiseAndClearEachAlarmOnce) {
  ASSERT_TRUE(guard_.AddDrive("c", 500, 1000));
  // 700 MB is above the 500 MB error threshold but not above 1000 MB, so the first pass clears the
  // error and raises the warning.
  EXPECT_THAT(CheckWithFree(700), ElementsAre(kErrorClear, kWarningAlarm));
  EXPECT_THAT(CheckWithFree(700), IsEmpty());
  EXPECT_THAT(CheckWithFree(400), ElementsAre(kErrorAlarm));  // the warning stands already
  EXPECT_THAT(CheckWithFree(500), IsEmpty());                 // at the threshold counts as below
  // Unreadable or zero free space neither raises nor clears.
  EXPECT_THAT(CheckWithFree(std::nullopt), IsEmpty());
  EXPECT_THAT(CheckWithFree(0), IsEmpty());
  // 1200 MB is above both thresholds, and both had been raised before, so both clear, in error
  // then warning order.
  EXPECT_THAT(CheckWithFree(1200), ElementsAre(kErrorClear, kWarningClear));
  EXPECT_THAT(CheckWithFree(1200), IsEmpty());
  EXPECT_THAT(CheckWithFree(400), ElementsAre(kErrorAlarm, kWarningAlarm));
}

TEST_F(DriveGuardTest, ChecksOnlyOncePerPeriod) {
  guard_.AddDrive("C", 500, 1000);
  space_.free_mb['C'] = 2000;
  for (int i = 0; i < 100; ++i) {  // 100 s of dispatcher cycles, one a second
    clock_.Advance(std::chrono::seconds(1));
    guard_.Check();
  }
  // The gate needs more than 25000 ms past the last pass, so with 1 s steps the passes fall 26 s
  // apart.
  EXPECT_EQ(space_.queries, 4);  // at 1 s, 27 s, 53 s, 79 s
}

TEST_F(DriveGuardTest, AcceptsOnlyOneLetter) {
  // Empty and two-character texts fail the length test; digits and punctuation fail the letter
  // test.
  for (const char* bad : {"", "CD", "1", "?", "C:"}) EXPECT_FALSE(guard_.AddDrive(bad, 1, 2)) << bad;
  EXPECT_TRUE(guard_.AddDrive("z", 1, 2));
  ASSERT_EQ(guard_.Items().size(), 1u);
  // Lower case is folded to upper before the letter is stored.
  EXPECT_EQ(guard_.Items()[0].letter, 'Z');
}

TEST(MappedDriveSpaceTest, MapsLettersThroughTheMachineHive) {
  TempDir home;
  platform::IniFileHive hive(home.path() / "machine.ini");
  TMappedDriveSpace space(hive);

  EXPECT_EQ(space.MountPath('C'), "/");  // by default
  EXPECT_TRUE(space.FreeMegabytes('C').has_value());
  EXPECT_EQ(space.FreeMegabytes('D'), std::nullopt);  // unmapped

  ASSERT_TRUE(hive.Write(kDrivesSection, "D", home.path().string()));
  ASSERT_TRUE(hive.Write(kDrivesSection, "E", (home.path() / "missing").string()));
  // An empty mapping for C overrides its "/" default.
  ASSERT_TRUE(hive.Write(kDrivesSection, "C", ""));
  std::optional<std::uint64_t> bytes = platform::FreeBytes(home.path());
  ASSERT_TRUE(bytes.has_value());
  std::optional<std::uint64_t> d = space.FreeMegabytes('D');
  ASSERT_TRUE(d.has_value());
  // Other tests write to the same file system meanwhile: allow some slack.
  EXPECT_NEAR(static_cast<double>(*d), static_cast<double>(*bytes / 1048576), 64.0);
  EXPECT_EQ(space.FreeMegabytes('E'), std::nullopt);  // the file system cannot be asked
  EXPECT_EQ(space.FreeMegabytes('C'), std::nullopt);  // mapped to nothing
}

}  // namespace
}  // namespace telvar::testing
