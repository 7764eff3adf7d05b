#include "engine/monitor/watch_dog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/monitor/tests/describe.h"
#include "engine/monitor/tests/monitor_fakes.h"
#include "testing/fake_clock.h"

namespace telvar::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kMissedApp = "LM/app/sub/HeartBeat|1|0|1|2|Missed heartbeat";
constexpr const char* kClearApp = "LM/app/sub/HeartBeat|1|18|1|2|";

class WatchDogTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  FakeSchedules schedules_;
  RecordingIncomingList incoming_;
};

TEST_F(WatchDogTest, AllowedSilenceFollowsTheTimeout) {
  struct Case {
    int timeout;
    std::int64_t silence_ms;
  } cases[] = {{60, 72000}, {10, 14000}, {20, 24000}, {19, 23000}, {0, 4000}, {-7, 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    // Period 0: every check with the clock moved on runs, so the boundary
    // is tested to the millisecond.
    TWatchDog dog(schedules_, incoming_, 0, clock_);
    dog.Heartbeat("LM/app/sub", c.timeout);
    clock_.Advance(milliseconds(c.silence_ms));
    dog.Check();
    EXPECT_THAT(Describe(incoming_.Take()), ::testing::ElementsAre(kClearApp));  // alive: the first all-clear
    clock_.Advance(milliseconds(1));
    dog.Check();
    EXPECT_THAT(Describe(incoming_.Take()), ::testing::ElementsAre(kMissedApp));
  }
}

TEST_F(WatchDogTest, MissedHeartbeatIsRaisedOnceAndClearedOnce) {
  TWatchDog dog(schedules_, incoming_, 10, clock_);
  dog.Heartbeat("LM/app/sub", 10);
  dog.Check();
  EXPECT_THAT(Describe(incoming_.Take()), ::testing::ElementsAre(kClearApp));

  for (int i = 0; i < 60; ++i) {  // a minute of silence, checked every second
    clock_.Advance(seconds(1));
    dog.Check();
  }
  EXPECT_THAT(Describe(incoming_.Take()), ::testing::ElementsAre(kMissedApp));

  for (int i = 0; i < 60; ++i) {  // heartbeats again, every 5 s
    clock_.Advance(seconds(1));
    if (i % 5 == 0) dog.Heartbeat("lm/APP/sub", 10);
    dog.Check();
  }
  EXPECT_THAT(Describe(incoming_.Take()), ::testing::ElementsAre(kClearApp));
  EXPECT_EQ(dog.Count(), 1u);  // the name matched without regard to case
}

TEST_F(WatchDogTest, HeartbeatEndRemovesWatchesByPrefixWithOneAllClearEach) {
  TWatchDog dog(schedules_, incoming_, 0, clock_);
  dog.Heartbeat("LM/app/cleared", 10);
  dog.Check();  // alive: all-clear sent
  dog.Heartbeat("LM/APP/missed", 10);
  clock_.Advance(seconds(15));
  dog.Heartbeat("LM/app/cleared", 10);
  dog.Check();  // "missed" raises its alarm
  dog.Watch("lm/app/fresh", 10);  // never checked
  dog.Watch("LM/other", 10);
  incoming_.Take();

  dog.StopWatching("LM/App");
  EXPECT_THAT(Describe(incoming_.Take()),
              ::testing::ElementsAre("LM/APP/missed/HeartBeat|1|18|1|2|", "lm/app/fresh/HeartBeat|1|18|1|2|"));
  EXPECT_EQ(dog.Count(), 1u);
  EXPECT_TRUE(dog.Watches("lm/OTHER"));
  EXPECT_FALSE(dog.Watches("LM/app/cleared"));
}

TEST_F(WatchDogTest, HeartbeatEndRemovesOnlyWholeOriginSegments) {
  TWatchDog dog(schedules_, incoming_, 0, clock_);
  dog.Watch("L3", 60);  // a configured monitor watchdog
  dog.Heartbeat("LM/b", 10);
  dog.Heartbeat("LM/b/sub", 10);
  dog.Heartbeat("LM/backup/nightly", 10);
  incoming_.Take();

  for (const char* nothing : {"", "/", "LM/ba", "L"}) {
    SCOPED_TRACE(nothing);
    dog.StopWatching(nothing);
    EXPECT_TRUE(incoming_.Take().empty());
    EXPECT_EQ(dog.Count(), 4u);
  }
  dog.StopWatching("lm/B/");
  EXPECT_THAT(Describe(incoming_.Take()),
              ::testing::ElementsAre("LM/b/HeartBeat|1|18|1|2|", "LM/b/sub/HeartBeat|1|18|1|2|"));
  EXPECT_TRUE(dog.Watches("LM/backup/nightly"));
  EXPECT_TRUE(dog.Watches("L3"));
}

TEST_F(WatchDogTest, HeartbeatsOfNewNamesBeyondTheCapAreNotWatched) {
  TWatchDog dog(schedules_, incoming_, 0, clock_);
  dog.Watch("L3", 60);  // configured watches do not count against the cap
  for (std::size_t i = 0; i < kMaxHeartbeatWatches; ++i) dog.Heartbeat("LM/app" + std::to_string(i), 10);
  dog.Heartbeat("LM/one-too-many", 10);
  EXPECT_EQ(dog.Count(), kMaxHeartbeatWatches + 1);
  EXPECT_FALSE(dog.Watches("LM/one-too-many"));
  dog.Heartbeat("LM/app7", 10);  // a known name keeps beating
  dog.StopWatching("LM/app7");
  dog.Heartbeat("LM/one-too-many", 10);  // room again
  EXPECT_TRUE(dog.Watches("LM/one-too-many"));
}

TEST_F(WatchDogTest, MonitorOutsideItsScheduleNeverRaisesAndCountsAgainFromTheLastCheck) {
  TWatchDog dog(schedules_, incoming_, 10, clock_);
  dog.Watch("L3", 60);  // silent monitor; its schedule is off
  for (int i = 0; i < 600; ++i) {
    clock_.Advance(seconds(1));
    dog.Check();
  }
  EXPECT_THAT(Describe(incoming_.Take()), ::testing::ElementsAre("L3/HeartBeat|1|18|1|2|"));  // first check: alive
  EXPECT_GT(schedules_.monitor_queries, 0);

  schedules_.monitors_on.insert("L3");
  std::int64_t last_off_check = dog.Find("L3")->last_heartbeat_ms;
  int seconds_to_alarm = 0;
  while (incoming_.posted.empty() && seconds_to_alarm < 200) {
    clock_.Advance(seconds(1));
    ++seconds_to_alarm;
    dog.Check();
  }
  EXPECT_THAT(Describe(incoming_.Take()), ::testing::ElementsAre("L3/HeartBeat|1|0|1|2|Missed heartbeat"));
  std::int64_t silence = clock_.TickMs() - last_off_check;
  EXPECT_GT(silence, 72000);
  EXPECT_LE(silence, 72000 + 11000);  // found by the next check, 10 s apart

  // Any message of the monitor counts as a sign of life.
  dog.Alive("l3");
  clock_.Advance(seconds(11));
  dog.Check();
  EXPECT_THAT(Describe(incoming_.Take()), ::testing::ElementsAre("L3/HeartBeat|1|18|1|2|"));
}

TEST_F(WatchDogTest, AlarmsArePostedWithoutHoldingTheWatchDogLock) {
  TWatchDog dog(schedules_, incoming_, 0, clock_);
  // The dispatch list feeds the watchdog while it takes a post.
  incoming_.on_post = [&](const TTelvarMessage& record) { dog.Watches(record.origincode); };
  dog.Heartbeat("LM/app/sub", 10);
  clock_.Advance(seconds(20));
  dog.Check();
  dog.StopWatching("LM/app");
  EXPECT_THAT(Describe(incoming_.Take()), ::testing::ElementsAre(kMissedApp, kClearApp));
}

TEST(PeriodGateTest, RunsOnlyOutsideTheClosedPeriod) {
  TPeriodGate gate(10000);
  struct Step {
    std::int64_t now;
    bool runs;
  } steps[] = {{5000, false},     // the first period counts from tick 0
               {10001, true},    {20001, false}, {20002, true},
               {20002, false},   {15000, true},  // a tick count below the last check runs the check
               {25001, true}};
  for (const Step& s : steps) EXPECT_EQ(gate.Pass(s.now), s.runs) << s.now;
}

}  // namespace
}  // namespace telvar::testing
