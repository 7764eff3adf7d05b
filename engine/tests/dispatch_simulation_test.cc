// A randomised run of the dispatch logic: a random tree, thousands of posts,
// notifications and replies in random order on a fake clock, with the
// invariants checked after every cycle. The seed is fixed so a failure can be
// replayed; the seed and the step are in every failure message.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "engine/dispatched_messages.h"
#include "engine/out_queue.h"
#include "engine/tests/dispatch_fixture.h"

namespace telvar::testing {
namespace {

// The same seed drives both the test's generator and, after loading, the root's, so every run
// replays the same tree, posts and choices.
constexpr unsigned kSeed = 20261212;
// Each step advances the clock by 1 to 240 seconds, so the run covers about five and a half
// simulated days on average.
constexpr int kSteps = 4000;

// The acceptance tables of notifications (17 to 20) and replies (33 to 36),
// written out independently of the code under test.
bool TableAccepts(int message_status, int record_status) {
  // Message kinds 2 and 3 count as closed. Notification 17 is accepted on any open kind except 1,
  // so kinds 0, 4 and 5. Reply 33 is accepted on kinds 0, 4 and 5, and reply 34 also on kind 1.
  // Every other record status is rejected.
  bool closed = message_status == 2 || message_status == 3;
  switch (record_status) {
    case 17: return !closed && message_status != 1;
    case 18: case 19: case 20: return !closed;
    case 33: return message_status == 0 || message_status == 4 || message_status == 5;
    case 34: return message_status == 0 || message_status == 1 || message_status == 4 || message_status == 5;
    case 35: case 36: return !closed;
    default: return false;
  }
}

class DispatchSimulation : public DispatchTest {
 protected:
  // Both bounds are inclusive. All of the test's randomness comes from rng_, so the order of these
  // calls decides what a replay does.
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  ConfigBuilder RandomConfig() {
    ConfigBuilder config;
    config.Set("TelvarDispatcherName", "SimEngine");
    config.Driver("D1", "QX_FAKE");
    config.Driver("D2", "QX_TELVAR");
    for (int r = 1; r <= 8; ++r) {
      // Bit 0x02 is always set, bit 0x04 half of the time, and bits 4 to 7 hold 0 to 15. For
      // example, 0x04 with a pick of 5 gives 0x56.
      int flags = 0x02 | (Chance(0.5) ? 0x04 : 0) | (Pick(0, 15) << 4);
      // R8 names driver D9, which is never added, so one recipient has no configured driver.
      config.Recipient("R" + std::to_string(r), "Rcp" + std::to_string(r), flags, Chance(0.2), r == 8 ? "D9" : "D1");
    }
    // {0, 24} appears twice so that full-day levels are drawn two times in five, and {22, 6} spans
    // midnight.
    const std::pair<int, int> hours[] = {{0, 24}, {0, 24}, {8, 17}, {22, 6}, {6, 22}};
    auto random_level = [&](std::string name) {
      auto [start, end] = hours[Pick(0, 4)];
      ConfigBuilder::Level level;
      level.name = std::move(name);
      // Response times are 60 to 300 seconds, delays 0 to 120 seconds in steps of 30, and retries
      // 0 to 2.
      level.response_time = 60 * Pick(1, 5);
      level.delay_time = 30 * Pick(0, 4);
      level.retries = Pick(0, 2);
      level.start_hour = start;
      level.end_hour = end;
      level.fall_back = Chance(0.7);
      return level;
    };
    auto add_recipients = [&](const std::string& level_id) {
      // Each call adds zero to three level recipients. R9 can be picked even though only R1 to R8
      // exist.
      for (int n = Pick(0, 3); n > 0; --n) {
        int flags = Pick(0, 7) | (Pick(0, 15) << 4);
        config.AddLevelRecipient(level_id, "R" + std::to_string(Pick(1, 9)), Pick(0, 2), flags,
                                 Chance(0.8) ? 0 : Pick(1, 4));  // R9 is not configured
      }
    };
    // Monitors 0 and 1 have no flags, monitor 2 processes levels and uses D2, and monitor 3 is a
    // tag monitor whose sublevels keep empty codes.
    const int monitor_flags[] = {0, 0, kLevelProcessLevels, kLevelTagMonitor};
    for (int m = 0; m < 4; ++m) {
      ConfigBuilder::Level monitor = random_level("Mon" + std::to_string(m));
      monitor.flags = monitor_flags[m];
      monitor.driver_id = m == 2 ? "D2" : "D1";
      std::string monitor_id = config.AddLevel("", monitor);
      add_recipients(monitor_id);
      for (int s = Pick(1, 3); s > 0; --s) {
        ConfigBuilder::Level sub = random_level("Sub" + std::to_string(s));
        sub.code = m == 3 ? "" : "S" + std::to_string(s);
        sub.use_parent = Chance(0.3);
        std::string sub_id = config.AddLevel(monitor_id, sub);
        add_recipients(sub_id);
        // Half of the sublevels get one deeper level, and AddLevel's returned ID is where its
        // recipients attach.
        if (Chance(0.5)) add_recipients(config.AddLevel(sub_id, random_level("Deep")));
      }
    }
    // LM is the level ID of the local monitor.
    add_recipients("LM");
    return config;
  }

  // This is a pre-order walk, and nodes_ keeps raw pointers into the loaded tree.
  void CollectNodes(TLevel& level) {
    nodes_.push_back(&level);
    for (const auto& child : level.Children()) CollectNodes(*child);
  }

  std::string RandomOrigin() {
    TLevel* node = nodes_[static_cast<std::size_t>(Pick(0, static_cast<int>(nodes_.size()) - 1))];
    // Root origins are Q1 to Q9, other nodes use their code path, and half of all origins get a
    // /tagN suffix.
    std::string origin = node->IsRoot() ? "Q" + std::to_string(Pick(1, 9)) : node->CodePath();
    if (Chance(0.5)) origin += "/tag" + std::to_string(Pick(1, 5));
    return origin;
  }

  TDispatchMessage* RandomMessage() {
    // The lock covers only the choice, so the caller uses the returned pointer after it is
    // released.
    std::lock_guard lock(list_.lock);
    if (list_.messages.empty()) return nullptr;
    int size = static_cast<int>(list_.messages.size());
    // Half of the answers go to the newest few messages, so that one message
    // often gets several records between two cycles.
    int low = Chance(0.5) ? std::max(0, size - 6) : 0;
    // With the newest-few branch and 10 messages, the pick is one of indices 4 to 9.
    return list_.messages[static_cast<std::size_t>(Pick(low, size - 1))].get();
  }

  void UpdateSchedules() {
    // Each recipient is on in some hours of the day and off in others.
    int hour = DecodeDateTime(NowDt()).hour;
    schedules_.scheduled.clear();
    for (int r = 1; r <= 9; ++r) {
      if ((r * 7 + hour) % 5 != 0) schedules_.scheduled.insert("R" + std::to_string(r));
    }
  }

  // Posts a notification, reply or update for a message under dispatch and
  // checks that exactly its table row happened.
  void AnswerRandomMessage() {
    TDispatchMessage* message = RandomMessage();
    // Messages with negative sequence numbers are skipped.
    if (message == nullptr || message->sequencenumber < 0) return;
    const int statuses[] = {17, 18, 19, 20, 33, 34, 35, 36, 0, 21, 37};
    // Besides notifications and replies, 0 is an update, and 21 and 37 fall outside both tables.
    int status = statuses[Pick(0, 10)];
    TTelvarMessage record(clock_);
    record.sequencenumber = message->sequencenumber;
    record.type = message->type;
    record.status = status;
    record.eventtext = "answer";
    record.reviser = "who";
    // Only replies carry a recipient. Sixty percent of them name one that already holds a dispatch
    // record, and the rest name none (0) or a random 1 to 9 that may have no record.
    if (status >= 32) {
      if (!message->dispatch_records.empty() && Chance(0.6)) {
        const auto& records = message->dispatch_records;
        record.recipientid =
            records[static_cast<std::size_t>(Pick(0, static_cast<int>(records.size()) - 1))].level_recipient->recipient->Number();
      } else {
        record.recipientid = Chance(0.5) ? 0 : Pick(1, 9);
      }
    }
    std::lock_guard lock(list_.lock);
    // The snapshot is taken under the list lock so that nothing changes the message between the
    // copy and the post.
    TDispatchMessage before = *message;
    ASSERT_TRUE(Post(record));
    ++answers_;

    // Only errors and warnings are answered by the table, and the kind comes from the status
    // before the post.
    bool typed = message->type == kTypeError || message->type == kTypeWarning;
    int current = StatusKind(before.status);
    bool accepted = typed && TableAccepts(current, status);
    // A reply that names a recipient with no record in the message is rejected, and reply 36 on
    // kind 1 must come from the current reviser.
    if (accepted && status > 32) {
      if (record.recipientid != 0 && before.FindRecord(record.recipientid) == nullptr) accepted = false;
      if (status == 36 && current == 1 && record.recipientid != before.reviserid) accepted = false;
    }
    // On an error or warning, an update only adds the update-pending bit and takes the new event
    // text, whatever the table says.
    if (typed && status == 0) {
      EXPECT_EQ(message->state, before.state | kDispatchUpdatePending);
      EXPECT_EQ(message->eventtext, "answer");
      return;
    }
    // A rejected record must leave the status, state and reviser exactly as they were.
    if (!accepted) {
      EXPECT_EQ(message->status, before.status) << "record status " << status;
      EXPECT_EQ(message->state, before.state) << "record status " << status;
      EXPECT_EQ(message->reviser, before.reviser);
      return;
    }
    ++accepted_;
    // Notification N sets status N minus 16, so 18 gives 2, and marks a notify as pending. A reply
    // keeps the status, marks a reply as pending and records kind N minus 32 and the replying
    // recipient.
    if (status < 32) {
      EXPECT_EQ(message->status, status - 16);
      EXPECT_EQ(message->state, before.state | kDispatchNotifyPending);
    } else {
      EXPECT_EQ(message->status, before.status);
      EXPECT_EQ(message->state, before.state | kDispatchReplyPending);
      EXPECT_EQ(message->reply_kind, status - 32);
      EXPECT_EQ(message->reviserid, record.recipientid);
    }
  }

  // closed_before_cycle holds the messages that were closed and idle before the pass, and each
  // must be gone after it.
  void CheckInvariants(const std::set<TDispatchMessage*>& closed_before_cycle) {
    std::lock_guard lock(list_.lock);
    TDispatchedMessages view(list_, environment_);
    view.Lock();
    // Open counts: never below 0, and exactly the dispatch records that still hold one.
    std::map<const TRecipient*, int> held;
    std::set<int> numbers;
    for (const auto& message : list_.messages) {
      for (const auto& dispatched : message->dispatch_records) {
        // held counts, per recipient, the records that still hold a count, for comparison with
        // open_count.
        if (dispatched.holds_count) ++held[dispatched.level_recipient->recipient];
      }
      EXPECT_TRUE(closed_before_cycle.count(message.get()) == 0)
          << "message " << message->sequencenumber << " stayed a cycle after it closed";
      // Heartbeats are left out of the numbering checks, and every other message needs a unique
      // number in 1 to kMaxSequenceNumber.
      if (message->type != kTypeHeartbeat) {
        EXPECT_GE(message->sequencenumber, 1);
        EXPECT_LE(message->sequencenumber, kMaxSequenceNumber);
        EXPECT_TRUE(numbers.insert(message->sequencenumber).second) << "number twice: " << message->sequencenumber;
      }
    }
    for (const auto& recipient : recipients_.Items()) {
      EXPECT_GE(recipient->open_count, 0) << recipient->id;
      EXPECT_EQ(recipient->open_count, held[recipient.get()]) << recipient->id;
    }
    // Copies sent to recipients: never before the level's delay, never
    // outside its hours, repeats at least half a response time apart.
    for (const TCommunicationMessage& copy : TakeSent()) {
      ++copies_;
      // Only dispatched notifications are checked against the level's timing.
      if (copy.status != kStatusDispatchedNotification) continue;
      TDispatchItem* level = view.FindLevel(copy.origincode);
      ASSERT_NE(level, nullptr);
      // Times are in days, so seconds are divided by 86400, and a 120 second delay is about
      // 0.00139 days. The 1e-9 absorbs rounding.
      EXPECT_GE(copy.msgtime + 1e-9, copy.eventtime + level->delay_time / 86400.0)
          << "sent before the delay: " << copy.sequencenumber;
      EXPECT_TRUE(WithinDispatchHours(*level, copy.msgtime))
          << "sent outside the hours " << level->start_hour << "-" << level->end_hour << ": " << copy.sequencenumber;
      // The last send time is kept per pair of sequence number and recipient number, across
      // cycles.
      auto key = std::make_pair(copy.sequencenumber, copy.recipientid);
      if (auto last = last_send_.find(key); last != last_send_.end()) {
        EXPECT_GE(copy.msgtime - last->second + 1e-9, level->response_time / 86400.0 / 2) << copy.recipient;
      }
      last_send_[key] = copy.msgtime;
      EXPECT_NE(copy.recipientid, 9);  // level recipients of unknown recipients are dropped
    }
  }

  // rng_ drives every random choice, and last_send_ outlives single cycles so that repeats can be
  // spaced. The counters feed the final checks on how much the run exercised.
  std::mt19937 rng_{kSeed};
  std::vector<TLevel*> nodes_;
  std::map<std::pair<int, int>, TDateTime> last_send_;
  int posts_ = 0, answers_ = 0, accepted_ = 0, copies_ = 0;
};

TEST_F(DispatchSimulation, InvariantsHoldAfterEveryCycle) {
  Load(RandomConfig());
  // Reseeding after the load replaces the constructor's 1234, so the dispatcher's own choices also
  // follow kSeed.
  list_.root->random.seed(kSeed);
  CollectNodes(Root());
  // This requires that the walk found a real tree and not just a root with a few children.
  ASSERT_GT(nodes_.size(), 6u);

  for (int step = 0; step < kSteps; ++step) {
    SCOPED_TRACE("seed " + std::to_string(kSeed) + " step " + std::to_string(step));
    Advance(Pick(1, 240));
    UpdateSchedules();
    for (int action = Pick(0, 3); action > 0; --action) {
      // Four actions in ten post a new record, and the other six answer an existing message.
      int what = Pick(0, 9);
      if (what < 4) {
        // Errors are drawn twice as often as each other type.
        const int types[] = {kTypeError, kTypeError, kTypeWarning, kTypeHint, kTypeHeartbeat};
        TTelvarMessage record = Record(RandomOrigin(), types[Pick(0, 4)]);
        record.category = Pick(1, 4);
        if (Chance(0.2)) record.tagnumber = Pick(1, 3);  // may update an open one instead
        ASSERT_TRUE(Post(record));
        ++posts_;
      } else {
        AnswerRandomMessage();
      }
    }
    // The closed and idle set is taken under the lock just before the pass that should remove
    // those messages.
    std::set<TDispatchMessage*> closed;
    {
      std::lock_guard lock(list_.lock);
      for (const auto& message : list_.messages) {
        int kind = StatusKind(message->status);
        bool idle = (message->state & (kDispatchNew | kDispatchNotifyPending | kDispatchReplyPending |
                                       kDispatchUpdatePending)) == 0;
        if ((kind == 2 || kind == 3) && idle) closed.insert(message.get());
      }
    }
    Cycle();
    CheckInvariants(closed);
    // The run stops at the first failing step so that one fault does not flood the output.
    if (HasFailure()) break;
  }
  // The run exercised what it is meant to.
  EXPECT_GT(posts_, 2000);
  // The thresholds check that the random run actually reached acceptance and sending, and did not
  // pass trivially.
  EXPECT_GT(accepted_, 500);
  EXPECT_GT(copies_, 1000);
  std::printf("posts %d, answers %d (accepted %d), copies %d, left %zu\n", posts_, answers_, accepted_, copies_,
              list_.messages.size());
}

}  // namespace
}  // namespace telvar::testing
