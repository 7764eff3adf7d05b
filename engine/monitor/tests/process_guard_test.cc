/*
 * Tests TProcessGuard with a fake list of running names, fake schedules and a fake clock,
 * following alarms and all-clears through whole sequences of checks. Also checks the real
 * TProcessInfo against this test process.
 */
#include "engine/monitor/process_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/monitor/tests/describe.h"
#include "engine/monitor/tests/monitor_fakes.h"
#include "platform/process_list.h"
#include "testing/fake_clock.h"

namespace telvar::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using std::chrono::milliseconds;
using std::chrono::seconds;

class FakeProcessInfo final : public TProcessInfo {
 public:
  // Counts reads, so a test can see whether Check asked for the running names at all.
  std::vector<std::string> RunningNames() override {
    ++reads;
    return running;
  }
  std::vector<std::string> running;
  int reads = 0;
};

constexpr const char* kStopped = "LM/ProcessMonitor/backupd|1|0|1|2|Process: backupd stopped running";
constexpr const char* kRunsAgain = "LM/ProcessMonitor/backupd|1|18|1|2|";

class ProcessGuardTest : public ::testing::Test {
 protected:
  // backupd is on by default, so its absence is judged against its allowance instead of being
  // reset by the schedule.
  ProcessGuardTest() { schedules_.processes_on.insert("backupd"); }

  FakeClock clock_;
  FakeSchedules schedules_;
  RecordingIncomingList incoming_;
  FakeProcessInfo info_;
};

TEST_F(ProcessGuardTest, AbsenceLongerThanAllowedRaisesOneAlarmAndOneAllClear) {
  TProcessGuard guard(schedules_, incoming_, 60, info_, clock_);
  EXPECT_EQ(info_.reads, 0);
  guard.Check();
  EXPECT_EQ(info_.reads, 0);  // nothing watched: the process table is not read

  guard.AddProcess("backupd", 300);
  info_.running = {"backupd", "sshd"};
  // 61 s passes the 60 s gate, and backupd is running, so the first judged check sends the
  // all-clear.
  clock_.Advance(seconds(61));
  guard.Check();
  EXPECT_THAT(Describe(incoming_.Take()), ElementsAre(kRunsAgain));  // running at the first check

  info_.running = {"sshd"};
  std::int64_t last_seen = clock_.TickMs();
  int seconds_absent = 0;
  // Absence counts from that check. The checks 61, 122, 183 and 244 s later stay within 300 s; the
  // one 305 s later exceeds it.
  while (incoming_.posted.empty() && seconds_absent < 600) {  // dispatcher cycles, one a second
    clock_.Advance(seconds(1));
    ++seconds_absent;
    guard.Check();
  }
  EXPECT_THAT(Describe(incoming_.Take()), ElementsAre(kStopped));
  EXPECT_EQ(seconds_absent, 305);  // the first check (every 61 s) after 300 s of absence
  EXPECT_EQ(clock_.TickMs() - last_seen, 305000);

  // The raised state makes each later check skip the item.
  for (int i = 0; i < 200; ++i) {
    clock_.Advance(seconds(1));
    guard.Check();
  }
  EXPECT_THAT(incoming_.Take(), IsEmpty());  // raised once

  // The upper-case running name still matches, and a sighting within 200 s sets last-seen to now.
  info_.running = {"BACKUPD"};
  for (int i = 0; i < 200; ++i) {
    clock_.Advance(seconds(1));
    guard.Check();
  }
  EXPECT_THAT(Describe(incoming_.Take()), ElementsAre(kRunsAgain));
}

TEST_F(ProcessGuardTest, AbsenceOfExactlyTheAllowedTimeRaisesNothing) {
  // Period 0 lets each check pass once the clock has moved on. Checks come 1 ms, 299001 ms and
  // 300000 ms after adding, and none is over the allowance.
  TProcessGuard guard(schedules_, incoming_, 0, info_, clock_);
  guard.AddProcess("backupd", 300);
  for (auto step : {milliseconds(1), milliseconds(299000), milliseconds(999)}) {  // never running
    clock_.Advance(step);
    guard.Check();
  }
  EXPECT_THAT(Describe(incoming_.Take()), ElementsAre(kRunsAgain));
  clock_.Advance(milliseconds(1));
  guard.Check();
  EXPECT_THAT(Describe(incoming_.Take()), ElementsAre(kStopped));
}

TEST_F(ProcessGuardTest, NamesMatchWithoutCaseAndWithoutExtension) {
  info_.running = {"notepad"};  // a running notepad.exe, as the process list names it
  struct Case {
    const char* watched;
    bool matches;
  } cases[] = {{"notepad", true}, {"NOTEPAD", true}, {"notepad.exe", false}, {"note", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.watched);
    // The watched name is scheduled in each case, so a missing match raises the alarm instead of
    // being reset.
    schedules_.processes_on = {c.watched};
    TProcessGuard guard(schedules_, incoming_, 0, info_, clock_);
    guard.AddProcess(c.watched, 300);
    // 301 s is beyond the 300 s allowance, so the single record tells a match (18, all-clear) from
    // a miss (0, alarm).
    clock_.Advance(seconds(301));
    guard.Check();
    std::vector<TTelvarMessage> posted = incoming_.Take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].status, c.matches ? 18 : 0);
    EXPECT_EQ(posted[0].origincode, std::string("LM/ProcessMonitor/") + c.watched);
  }
}

TEST_F(ProcessGuardTest, ProcessOutsideItsScheduleNeverRaises) {
  schedules_.processes_on.clear();  // no subject in the schedule text
  TProcessGuard guard(schedules_, incoming_, 60, info_, clock_);
  guard.AddProcess("backupd", 300);
  // Each time the absence exceeds 300 s while unscheduled, last-seen jumps to that check's tick,
  // so the alarm is never raised.
  for (int i = 0; i < 3600; ++i) {
    clock_.Advance(seconds(1));
    guard.Check();
  }
  EXPECT_THAT(Describe(incoming_.Take()), ElementsAre(kRunsAgain));  // only the first check's all-clear

  // Its schedule starts: the absence counts from the check that last found
  // it too long while off.
  schedules_.processes_on.insert("backupd");
  std::int64_t counted_from = guard.Items()[0].last_seen_ms;
  for (int i = 0; i < 1000 && incoming_.posted.empty(); ++i) {
    clock_.Advance(seconds(1));
    guard.Check();
  }
  EXPECT_THAT(Describe(incoming_.Take()), ElementsAre(kStopped));
  EXPECT_GT(clock_.TickMs() - counted_from, 300000);
  // With checks 61 s apart, the check that finds the absence falls within 61 s past the 300 s.
  EXPECT_LE(clock_.TickMs() - counted_from, 300000 + 61000);
}

TEST(ProcessInfoTest, RunningNamesIncludeThisTestProgram) {
  // The test binary's own name, taken from /proc/self/exe without its extension.
  std::string self = platform::BaseNameWithoutExtension(std::filesystem::read_symlink("/proc/self/exe").string());
  TProcessInfo info;
  std::vector<std::string> names = info.RunningNames();
  EXPECT_THAT(names, Contains(self));
  for (const std::string& name : names) EXPECT_FALSE(EqualsNoCase(name, kEngineServiceName));
}

}  // namespace
}  // namespace telvar::testing
