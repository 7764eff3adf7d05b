#include <gtest/gtest.h>

#include <set>

#include <thread>

#include "core/datetime.h"
#include "engine/out_queue.h"
#include "engine/outgoing_queues.h"
#include "engine/ui_queues.h"
#include "testing/fake_clock.h"

namespace telvar {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::LocalTime;

TCommunicationMessage Shown(TDateTime event_time, int sequence_number, int type, int status) {
  TCommunicationMessage record(event_time);
  record.sequencenumber = sequence_number;
  record.type = type;
  record.status = status;
  return record;
}

TEST(OutQueue, AddCopiesMessageDriverAndDeliveryFlagButStartsAFreshAttempt) {
  FakeClock clock(LocalTime(2024, 3, 6, 12, 0));
  TMessageQueue queue;
  TCommunicationMessage record(45000.0);
  record.pipepid = 5;
  record.eventtext = "pump";
  record.driverid = 3;
  record.logondelivery = true;
  record.handled = true;
  record.retrycount = 4;
  record.nextattempt = 1.0;
  TOutQueue(queue, clock).Add(record);

  TOutQueue guard(queue, clock);
  guard.Lock();
  const TCommunicationMessage* first = guard.First();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->eventtext, "pump");
  EXPECT_EQ(first->driverid, 3);
  EXPECT_TRUE(first->logondelivery);
  EXPECT_FALSE(first->handled);
  EXPECT_EQ(first->retrycount, 0);
  EXPECT_DOUBLE_EQ(first->nextattempt, Now(clock));
  EXPECT_EQ(first->pipepid, 0);
  guard.RemoveFirst();
  EXPECT_EQ(guard.First(), nullptr);
}

TEST(OutQueue, AddAndFreeAllUnderTheCallersLockDoNotLockAgainAndDestructionUnlocks) {
  FakeClock clock;
  TMessageQueue queue;
  {
    TOutQueue guard(queue, clock);
    guard.Lock();
    guard.Lock();  // once only
    guard.Add(TCommunicationMessage(1.0));  // a second lock of the plain mutex would hang here
    guard.Add(TCommunicationMessage(2.0));
    EXPECT_EQ(guard.Records().size(), 2u);
    guard.FreeAll();
    EXPECT_EQ(guard.Records().size(), 0u);
    guard.Add(TCommunicationMessage(3.0));
  }
  // Another thread can take the lock: the guard released it on destruction.
  std::thread other([&] {
    TOutQueue guard(queue, clock);
    guard.Lock();
    EXPECT_EQ(guard.Records().size(), 1u);
  });
  other.join();
  TOutQueue unlocked(queue, clock);
  EXPECT_THROW(unlocked.First(), std::logic_error);
}

class UIQueuesTest : public ::testing::Test {
 protected:
  std::size_t QueueSize(TMessageQueue* queue) {
    std::lock_guard lock(queue->lock);
    return queue->records.size();
  }
  std::vector<int> Numbers(TMessageQueue* queue) {
    std::lock_guard lock(queue->lock);
    std::vector<int> numbers;
    for (const auto& record : queue->records) numbers.push_back(record->sequencenumber);
    return numbers;
  }
  FakeClock clock_{LocalTime(2024, 3, 6, 12, 0)};
  TClientQueueList list_;
};

TEST_F(UIQueuesTest, AClientThatStopsFetchingLosesItsQueueAtTheNextRecordAndGetsANewOneLater) {
  TUIQueues queues(list_, clock_);
  auto first = queues.GetClientQueue(700);
  EXPECT_TRUE(first.created);
  auto again = queues.GetClientQueue(700);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.queue, first.queue);

  clock_.Advance(60s);  // exactly a minute: still there
  queues.ShowToOperators(Shown(Now(clock_), 1, kTypeError, 0));
  EXPECT_EQ(QueueSize(first.queue), 1u);

  clock_.Advance(1s);  // 61 s since the last fetch
  queues.ShowToOperators(Shown(Now(clock_), 2, kTypeError, 0));
  ASSERT_EQ(list_.items.size(), 1u);  // only the master queue is left
  EXPECT_EQ(list_.items[0]->process_number, 0);

  auto back = queues.GetClientQueue(700);
  EXPECT_TRUE(back.created);
  EXPECT_EQ(Numbers(back.queue), (std::vector<int>{1, 2}));  // filled from the master queue
}

TEST_F(UIQueuesTest, ClientQueuesAreCappedByDroppingTheClientIdleLongest) {
  TUIQueues queues(list_, clock_);
  for (int pid = 1; pid <= static_cast<int>(kMaxClientQueues); ++pid) {
    ASSERT_TRUE(queues.GetClientQueue(pid).created);
    clock_.Advance(1s);
  }
  queues.GetClientQueue(1);  // client 1 fetches again: client 2 is now idle longest
  clock_.Advance(1s);
  auto newcomer = queues.GetClientQueue(1000);
  ASSERT_NE(newcomer.queue, nullptr);
  std::set<int> pids;
  for (const auto& item : list_.items) pids.insert(item->process_number);
  EXPECT_EQ(pids.size(), kMaxClientQueues + 1);  // the clients and the master queue
  EXPECT_FALSE(pids.contains(2));
  EXPECT_TRUE(pids.contains(1));
  EXPECT_TRUE(pids.contains(1000));

  // A queue in use (locked by a pipe request) or handed out at this very
  // time is never dropped: with nothing else to drop, nobody new gets one.
  queues.GetClientQueue(3);
  std::vector<std::unique_lock<TMutex>> held;
  for (const auto& item : list_.items) {
    if (item->process_number > 0 && item->last_access < Now(clock_)) held.emplace_back(item->queue.lock);
  }
  EXPECT_EQ(queues.GetClientQueue(2000).queue, nullptr);
  held.clear();
  EXPECT_NE(queues.GetClientQueue(2000).queue, nullptr);
}

TEST_F(UIQueuesTest, ANewClientDoesNotGetClosedMessagesOrHintsOlderThanSevenDays) {
  TUIQueues queues(list_, clock_);
  TDateTime now = Now(clock_);
  TDateTime old = now - 8;
  // Number 1: an error, later solved, all of it old: purged with every record.
  queues.ShowToOperators(Shown(old, 1, kTypeError, 0));
  // Number 2: an old open error: kept.
  queues.ShowToOperators(Shown(old, 2, kTypeError, 0));
  queues.ShowToOperators(Shown(old, 1, kTypeError, kKindSolved));
  // Number 3: an old hint; 4: a recent cancelled message; 5: old, cancelled reply status.
  queues.ShowToOperators(Shown(old, 3, kTypeHint, kKindDispatched));
  queues.ShowToOperators(Shown(now - 1, 4, kTypeWarning, kKindCancelled));
  queues.ShowToOperators(Shown(old, 5, kTypeError, kStatusReply + kKindCancelled));

  auto client = queues.GetClientQueue(42);
  EXPECT_EQ(Numbers(client.queue), (std::vector<int>{2, 4}));
  EXPECT_EQ(Numbers(queues.GetClientQueue(0).queue), (std::vector<int>{2, 4}));

  // The master queue itself and clients of no positive number are not filled.
  EXPECT_EQ(QueueSize(queues.GetClientQueue(-3).queue), 0u);
}

// 300 solved numbers with two records each (open, then solved), then open
// records of other numbers up to 5,000 in all: past the trim's threshold.
void FillWith300SolvedNumbersAndOpenRecordsUpTo5000(TUIQueues& queues, TDateTime now) {
  for (int n = 1; n <= 300; ++n) {
    queues.ShowToOperators(Shown(now, n, kTypeError, 0));
    queues.ShowToOperators(Shown(now, n, kTypeError, kKindSolved));
  }
  for (int n = 1000; n < 1000 + 4400; ++n) queues.ShowToOperators(Shown(now, n, kTypeError, 0));
}

TEST_F(UIQueuesTest, TrimRemovesEveryRecordOfTheFirst256ClosedNumbersOnceTheMasterQueueIsFull) {
  TUIQueues queues(list_, clock_);
  TDateTime now = Now(clock_);
  FillWith300SolvedNumbersAndOpenRecordsUpTo5000(queues, now);
  auto master = queues.GetClientQueue(0);
  ASSERT_EQ(QueueSize(master.queue), 5000u);

  EXPECT_EQ(queues.TrimMasterQueue(), 512u);
  std::vector<int> left = Numbers(master.queue);
  EXPECT_EQ(left.size(), 4488u);
  EXPECT_EQ(left.front(), 257);
  EXPECT_EQ(std::count(left.begin(), left.end(), 256), 0);

  // At the threshold nothing happens.
  TClientQueueList small_list;
  TUIQueues small(small_list, clock_);
  for (int n = 0; n < 4096; ++n) small.ShowToOperators(Shown(now, n, kTypeHint, 0));
  EXPECT_EQ(small.TrimMasterQueue(), 0u);
}

TEST_F(UIQueuesTest, TrimGoesOnWhileClosedRecordsAreLeftAndAgainOnceANewOneComes) {
  TUIQueues queues(list_, clock_);
  TDateTime now = Now(clock_);
  FillWith300SolvedNumbersAndOpenRecordsUpTo5000(queues, now);
  EXPECT_EQ(queues.TrimMasterQueue(), 512u);  // the first 256 numbers
  EXPECT_EQ(queues.TrimMasterQueue(), 88u);   // the 44 left, with nothing new shown
  EXPECT_EQ(queues.TrimMasterQueue(), 0u);
  queues.ShowToOperators(Shown(now, 1000, kTypeError, kKindCancelled));
  EXPECT_EQ(queues.TrimMasterQueue(), 2u);  // both records of number 1000
  EXPECT_EQ(queues.TrimMasterQueue(), 0u);
}

TEST(OutgoingQueues, EachDriverTakesItsOwnRecordsAndDeliveriesComeBackAsTheyWere) {
  TOutgoingQueues queues;
  auto record = [](int driver, int number) {
    auto made = std::make_shared<TCommunicationMessage>(1.0);
    made->driverid = driver;
    made->sequencenumber = number;
    return TSharedRecord(std::move(made));
  };
  auto numbers = [](const auto& records) {
    std::vector<int> out;
    for (const TSharedRecord& r : records) out.push_back(r->sequencenumber);
    return out;
  };
  const TSharedRecord first = record(1, 1);
  queues.Add(first);
  queues.Add(record(2, 2));
  queues.Add(record(1, 3));
  EXPECT_EQ(queues.TakeDriversWithWork(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(queues.TakeDriversWithWork().empty());

  std::deque<TSharedRecord> taken;
  queues.Take(1, taken);
  EXPECT_EQ(numbers(taken), (std::vector<int>{1, 3}));
  EXPECT_EQ(taken.front(), first) << "the queued record itself, not a copy";
  EXPECT_EQ(queues.Queued(), 1u);  // driver 2's record waits for its own thread
  queues.Take(1, taken);
  EXPECT_EQ(taken.size(), 2u);

  // A driver whose queue was taken is named again for its next record.
  queues.Add(record(1, 4));
  EXPECT_EQ(queues.TakeDriversWithWork(), (std::vector<int>{1}));

  queues.Delivered(taken[1]);
  queues.Delivered(taken[0]);
  const std::vector<TSharedRecord> delivered = queues.TakeDelivered();
  EXPECT_EQ(numbers(delivered), (std::vector<int>{3, 1}));  // in the order delivered
  EXPECT_EQ(delivered[1], first);
  EXPECT_TRUE(queues.TakeDelivered().empty());

  // Standing in for the driver threads: everything left, in the order queued.
  queues.Add(record(2, 5));
  EXPECT_EQ(numbers(queues.TakeAll()), (std::vector<int>{2, 4, 5}));
  EXPECT_EQ(queues.Queued(), 0u);
}

}  // namespace
}  // namespace telvar
