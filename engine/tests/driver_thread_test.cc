// A driver thread with the fake driver module loaded in-process, on a clock
// the test drives: start failures, send failures with their one-minute
// retries, the alarms and their clearings, what is never sent, and the stop.
#include "engine/driver_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <thread>

#include "core/driver_binder.h"
#include "engine/tests/dispatch_fixture.h"
#include "platform/home.h"
#include "testing/fake_driver/fake_driver_control.h"

namespace telvar::testing {
namespace {

using namespace std::chrono_literals;

// Polls the condition every 2 ms against the steady clock and gives up once the timeout (10 s by
// default) has passed. A condition that already holds returns true at once, even with a zero
// timeout.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The fixture configures driver D1 on module QX_FAKE with a level "Plant" on it, and builds the
// driver record that the thread will use. The thread exists only after StartThread, so a test can
// set control values and queue records before the first pass.
class DriverThreadTest : public DispatchTest {
 protected:
  DriverThreadTest() : control_(home_.path() / "fake") {
    ConfigBuilder config;
    config.Driver("D1", "QX_FAKE");
    config.AddLevel("", {.name = "Plant", .driver_id = "D1"});
    Load(config);
    driver_.id = "D1";
    driver_.name = "Fake";
    driver_.binder = std::make_unique<TQXDRVDLL>(platform::ProgramFolder() / "QX_FAKE.so");
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a constructor.
    EXPECT_TRUE(driver_.binder->Initialize(control_.DriverProperties()));
  }
  // Stops a thread that the test left running, so no thread outlives the fixture members it was
  // given.
  ~DriverThreadTest() override { StopThread(); }

  void StartThread() {
    thread_ = std::make_unique<TDriverThread>(driver_, dispatch_event_, list_, environment_,
                                              TDriverThreadPauses{10ms, 20ms, 1ms});
  }
  void StopThread() {
    if (!thread_) return;
    // Allowing shutdown first lets a thread end even when a test left the fake refusing it.
    control_.Set("shutdown_allowed", "1");
    thread_->Terminate();
    thread_.reset();
  }
  // Builds a copy stamped by the driven clock_ for driver id 1. Its event text is "copy
  // <sequence>/<status>", so SentTexts can tell the sends apart. Waking the thread makes a running
  // thread look at the record without waiting out its pause.
  void Queue(int recipient, int sequence, int status = kStatusDispatchedNotification,
             const std::string& origin = "L1/PUMPS") {
    TCommunicationMessage copy(clock_);
    copy.origincode = origin;
    copy.driverid = 1;
    copy.recipientid = recipient;
    copy.sequencenumber = sequence;
    copy.status = status;
    copy.eventtext = "copy " + std::to_string(sequence) + "/" + std::to_string(status);
    outgoing_.Add(ShareRecord(copy, copy.nextattempt));
    if (thread_) thread_->Wake();
  }
  // Counts exact entries in the fake's call log. For example, "SendFailed 7" counts only the
  // failures for recipient 7.
  int Count(const std::string& call) {
    auto calls = control_.Calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }
  // The communication alarms under dispatch, by tag: their status (kind).
  std::vector<TDispatchMessage*> Alarms(int tag) {
    std::vector<TDispatchMessage*> alarms;
    std::lock_guard lock(list_.lock);
    for (const auto& message : list_.messages) {
      if (message->origincode == "LM/CommunicationMonitor/Fake" && message->tagnumber == tag) {
        alarms.push_back(message.get());
      }
    }
    return alarms;
  }
  int AlarmStatus(int tag) {
    auto alarms = Alarms(tag);
    std::lock_guard lock(list_.lock);
    // Returns -1 when there is no alarm or more than one. A wait for kKindSolved therefore also
    // fails if the alarm was duplicated.
    return alarms.size() == 1 ? alarms[0]->status : -1;
  }
  std::vector<std::string> SentTexts() {
    std::vector<std::string> texts;
    // Texts come back in the order the fake recorded the sends.
    for (const FakeSend& send : control_.Sent()) texts.push_back(send.record.eventtext);
    return texts;
  }

  FakeDriverControl control_;
  TDriver driver_;
  TAutoResetEvent dispatch_event_;
  std::unique_ptr<TDriverThread> thread_;
};

TEST_F(DriverThreadTest, AFourthFailedStartRaisesOneAlarmAndTheStartClearsIt) {
  // The first five Start calls fail and the sixth succeeds.
  control_.Set("start_failures", "5");
  control_.Set("error_text", "port\tbusy");
  StartThread();
  // The alarm is looked for only after at least four attempts, since the alarm is raised on the
  // fourth.
  ASSERT_TRUE(WaitFor([&] { return Count("Start") >= 4; }));
  ASSERT_TRUE(WaitFor([&] { return Alarms(kDriverStartTag).size() == 1; }));
  {
    std::lock_guard lock(list_.lock);
    TDispatchMessage& alarm = *Alarms(kDriverStartTag)[0];
    EXPECT_EQ(alarm.type, kTypeError);
    // The tab in the driver's error text reaches the alarm only after CleanEventText.
    EXPECT_EQ(alarm.eventtext, CleanEventText("port\tbusy"));
  }
  // The fifth attempt fails without a new alarm, the sixth starts the driver.
  ASSERT_TRUE(WaitFor([&] { return AlarmStatus(kDriverStartTag) == kKindSolved; }));
  // Exactly six attempts means five failures, one success and no attempt after the driver started.
  EXPECT_EQ(Count("Start"), 6);
  EXPECT_EQ(Alarms(kDriverStartTag).size(), 1u);
}

TEST_F(DriverThreadTest, AFifthFailureRaisesTheSendAlarmOnlyItsRecipientClearsIt) {
  // Sends fail only for recipient 7; every other recipient's send succeeds.
  control_.Set("send_fail_recipient", "7");
  StartThread();
  Queue(7, 11);
  ASSERT_TRUE(WaitFor([&] { return Count("SendFailed 7") == 1; }));
  // Retried one minute after each failure, on the driven clock.
  for (int failures = 2; failures <= 5; ++failures) {
    EXPECT_TRUE(Alarms(kDriverSendMessageTag).empty());
    // 59 seconds on the driven clock: still short of the one-minute retry.
    Advance(59);
    Queue(3, 100 + failures);  // a pass that sends this one has looked at the failed record too
    // Each loop pass queued one record for recipient 3. By the pass for failure n, n-1 of them
    // have been sent, which proves a pass ran inside the minute.
    ASSERT_TRUE(WaitFor([&] { return SentTexts().size() == static_cast<std::size_t>(failures - 1); }));
    EXPECT_EQ(Count("SendFailed 7"), failures - 1) << "retried before the minute was up";
    Advance(2);  // past the minute (date-times are days in a double)
    if (thread_) thread_->Wake();
    ASSERT_TRUE(WaitFor([&] { return Count("SendFailed 7") == failures; })) << failures;
  }
  // The fifth failure raises the send alarm.
  ASSERT_TRUE(WaitFor([&] { return Alarms(kDriverSendMessageTag).size() == 1; }));
  EXPECT_EQ(AlarmStatus(kDriverSendMessageTag), kStatusNew);

  // Once its minute is up, while the alarm stands, the record is tried in
  // every pass; a success for another recipient clears nothing, the failed
  // recipient's success does.
  Advance(61);
  // Gives the thread a pass: the four records from the loop plus this one make five successful
  // sends.
  Queue(3, 200);
  ASSERT_TRUE(WaitFor([&] { return SentTexts().size() == 5; }));
  // More than five failures shows the record was tried again in passes within the same minute
  // while the alarm stood.
  EXPECT_GT(Count("SendFailed 7"), 5);
  EXPECT_EQ(AlarmStatus(kDriverSendMessageTag), kStatusNew);
  // -1 matches no recipient, so recipient 7's next send succeeds and clears the alarm.
  control_.Set("send_fail_recipient", "-1");
  ASSERT_TRUE(WaitFor([&] { return AlarmStatus(kDriverSendMessageTag) == kKindSolved; }))
      << Count("SendFailed 7") << " " << AlarmStatus(kDriverSendMessageTag) << " " << SentTexts().size();
  // Every record went back to the dispatcher as delivered, none is left queued.
  EXPECT_EQ(outgoing_.TakeDelivered().size(), 6u);
  EXPECT_EQ(outgoing_.Queued(), 0u);
}

TEST_F(DriverThreadTest, OwnAlarmsAreNeverSentAndOnlyTheLatestNotificationWaits) {
  control_.Set("start_failures", "1");  // the first pass takes the work but cannot send yet
  // Carries the same origin as the thread's own communication alarms, the origin that Alarms
  // filters on, so it must never be sent.
  Queue(3, 5, kStatusNew, "LM/CommunicationMonitor/Fake");
  // Two notifications for recipient 3 and sequence 6: only the later one (solved) may be sent.
  Queue(3, 6, kStatusNotification + kKindActionTaken);
  Queue(3, 6, kStatusNotification + kKindSolved);
  // The same notification for recipient 4 is separate from recipient 3's and is sent as well.
  Queue(4, 6, kStatusNotification + kKindSolved);
  StartThread();
  ASSERT_TRUE(WaitFor([&] { return SentTexts().size() == 2; }));
  Queue(5, 9, kStatusNew);  // sent after anything still pending
  ASSERT_TRUE(WaitFor([&] { return SentTexts().size() >= 3; }));
  // The two solved notifications for sequence 6 come first, then the new record with sequence 9.
  EXPECT_THAT(SentTexts(), ::testing::ElementsAre("copy 6/18", "copy 6/18", "copy 9/0"));
  auto sent = control_.Sent();
  EXPECT_EQ(sent[0].recipient_number, 3);
  EXPECT_EQ(sent[1].recipient_number, 4);
}

TEST_F(DriverThreadTest, AMessageRefusedForWantOfASequenceNumberWaitsInTheThreadAndArrivesInOrder) {
  {
    std::lock_guard lock(list_.lock);
    // Fills the dispatch list with kMaxSequenceNumber open messages, so no sequence number is free
    // for an arriving message.
    for (int number = 1; number <= kMaxSequenceNumber; ++number) {
      TTelvarMessage open = Record("L1");
      open.sequencenumber = number;
      list_.messages.push_back(std::make_unique<TDispatchMessage>(open, NowDt()));
    }
  }
  for (int tag : {1, 2}) {
    TTelvarMessage record = Record("PUMP");
    record.tagnumber = tag;
    control_.QueueMessage(record);
  }
  auto left_in_driver = [&] {
    std::error_code ignored;
    // On error the error_code overload yields an end iterator, so a missing folder counts as zero
    // files.
    auto files = std::filesystem::directory_iterator(control_.folder() / "messages", ignored);
    return std::distance(begin(files), end(files));
  };
  auto arrived = [&] {
    std::vector<int> tags;
    std::lock_guard lock(list_.lock);
    for (const auto& message : list_.messages) {
      if (message->origincode.find("PUMP") != std::string::npos) tags.push_back(message->tagnumber);
    }
    return tags;
  };
  StartThread();
  // The first is read and refused; the second stays with the driver.
  ASSERT_TRUE(WaitFor([&] { return left_in_driver() == 1; }));
  EXPECT_TRUE(arrived().empty());

  {
    // Two for the messages, one that is always kept free for the alarm.
    std::lock_guard lock(list_.lock);
    // Frees three numbers by removing the oldest messages.
    for (int i = 0; i < 3; ++i) list_.messages.erase(list_.messages.begin());
  }
  ASSERT_TRUE(WaitFor([&] { return arrived().size() == 2; }));
  // The refused message arrives before the one read after it.
  EXPECT_THAT(arrived(), ::testing::ElementsAre(1, 2));
}

TEST_F(DriverThreadTest, ADriverThatRefusesShutdownKeepsBeingAskedUntilItAllows) {
  control_.Set("shutdown_allowed", "0");
  StartThread();
  ASSERT_TRUE(WaitFor([&] { return Count("Start") == 1; }));
  thread_->Terminate();
  // Terminate returned but the thread keeps asking; at least three asks show it is not a single
  // try.
  ASSERT_TRUE(WaitFor([&] { return Count("IsShutdownAllowed") >= 3; }));
  EXPECT_TRUE(thread_->Running());
  // Stop was called at least three times while the thread was still running.
  EXPECT_GE(Count("Stop"), 3);
  control_.Set("shutdown_allowed", "1");
  ASSERT_TRUE(WaitFor([&] { return !thread_->Running(); }));
}

TEST_F(DriverThreadTest, ADriverStuckInASendDelaysOnlyItsOwnThread) {
  FakeDriverControl other_control(home_.path() / "other");
  TDriver other;
  other.id = "D2";
  other.name = "Other";
  other.binder = std::make_unique<TQXDRVDLL>(platform::ProgramFolder() / "QX_FAKE.so");
  ASSERT_TRUE(other.binder->Initialize(other_control.DriverProperties()));
  // Each send through D1 blocks for 4000 ms inside the driver.
  control_.Set("send_block_ms", "4000");
  StartThread();
  // The second thread shares the same dispatch event, list and environment as D1's thread.
  TDriverThread other_thread(other, dispatch_event_, list_, environment_, {10ms, 20ms, 1ms});
  Queue(3, 1);
  // Waits until both drivers have started: D1 made its Start call and D2 made at least two calls.
  ASSERT_TRUE(WaitFor([&] { return Count("Start") == 1 && other_control.Calls().size() >= 2; }));
  TCommunicationMessage copy(clock_);
  // Queue uses driver id 1; id 2 is meant for the other driver.
  copy.driverid = 2;
  copy.recipientid = 8;
  copy.sequencenumber = 2;
  copy.eventtext = "for the other driver";
  outgoing_.Add(ShareRecord(copy, copy.nextattempt));
  ASSERT_TRUE(WaitFor([&] { return !other_control.Sent().empty(); }));
  // D1 is still inside its blocked send when D2 has already sent.
  EXPECT_TRUE(control_.Sent().empty()) << "the other driver waited for the stuck one";
  other_thread.Terminate();
}

TEST_F(DriverThreadTest, AModuleThatDidNotLoadRaisesTheStartAlarmAndStopsAtOnce) {
  // The binder points at a module file that does not exist in the home folder.
  driver_.binder = std::make_unique<TQXDRVDLL>(home_.path() / "QX_MISSING.so");
  StartThread();
  ASSERT_TRUE(WaitFor([&] { return Alarms(kDriverStartTag).size() == 1; }));
  {
    std::lock_guard lock(list_.lock);
    // The start alarm carries a description of the failed load.
    EXPECT_FALSE(Alarms(kDriverStartTag)[0]->eventtext.empty());
  }
  thread_->Terminate();
  ASSERT_TRUE(WaitFor([&] { return !thread_->Running(); }));
}

}  // namespace
}  // namespace telvar::testing
