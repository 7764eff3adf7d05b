/*
 * Tests the message dispatcher end to end through the DispatchTest fixture. Records are posted
 * into the shared message list, and dispatcher cycles place each message at the deepest matching
 * level of the configured tree. The cycles then send copies to recipients in send order, repeat
 * and escalate while nobody replies, and apply the notifications and replies that come back.
 * PlantConfig builds the common tree and recipients, and DispatchScenario adds helpers to raise a
 * message, shape an answer and read the operators' master queue. Most tests run in the same order:
 * Load a configuration, choose the scheduled recipients, Post or Raise, then Advance the fake
 * clock and Cycle, reading TakeSent and the fake store, event log and watchdog.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "engine/dispatched_messages.h"
#include "engine/error_once_log.h"
#include "engine/out_queue.h"
#include "engine/tests/dispatch_fixture.h"
#include "engine/ui_queues.h"

namespace telvar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Recipient flags: 0x02 always, 0x04 hints, 0xF0 every notification.
constexpr int kWantsAll = 0xF6;
// Only the bit the comment above calls "always", so Eve (R5) gets neither hints nor notifications;
// later tests use her to prove that a recipient's own flags can exclude it.
constexpr int kWantsNothing = 0x02;
// Level recipient flags: errors, warnings and hints, every notification.
constexpr int kLevelAll = 0xFF;

// A plant monitor L1 with the level L1/L1 "Pumps" (code PUMPS) and below it
// L1/L1/L1 "North" (code NORTH); five recipients on driver D1.
ConfigBuilder PlantConfig(ConfigBuilder::Level monitor = {.name = "Plant", .driver_id = "D1"},
                          ConfigBuilder::Level pumps = {.name = "Pumps", .code = "PUMPS"}) {
  // Tests address levels both by the ids AddLevel returns ("L1", "L1/L1", "L1/L1/L1") and by
  // origin codes built from the level codes ("L1/PUMPS").
  ConfigBuilder config;
  config.Set("TelvarDispatcherName", "EngineA");
  config.Driver("D1", "QX_FAKE");
  config.Driver("D2", "QX_TELVAR");
  // The order of these calls matters to the tests: sent copies report recipient id 1 for Alice, 2
  // for Bob and 3 for Carol.
  config.Recipient("R1", "Alice", kWantsAll);
  config.Recipient("R2", "Bob", kWantsAll);
  config.Recipient("R3", "Carol", kWantsAll);
  config.Recipient("R4", "Dave", kWantsAll);
  config.Recipient("R5", "Eve", kWantsNothing);
  // An empty parent makes a top-level monitor; it gets the id "L1" and monitor number 1, and every
  // level below it inherits its driver D1.
  std::string l1 = config.AddLevel("", monitor);
  std::string pumps_id = config.AddLevel(l1, pumps);
  config.AddLevel(pumps_id, {.name = "North", .code = "NORTH"});
  return config;
}

// Adds helpers over the DispatchTest fixture; every one of them reads or changes the fixture's
// list_, so they belong to the single test thread unless they lock.
class DispatchScenario : public DispatchTest {
 protected:
  // Posts a new error, runs the first cycle, and returns the message.
  TDispatchMessage& Raise(const std::string& origin, int type = kTypeError) {
    // Post fills in record.sequencenumber, so the number can be used afterwards to find the stored
    // message.
    TTelvarMessage record = Record(origin, type);
    EXPECT_TRUE(Post(record));
    Cycle();
    TDispatchMessage* message = Find(record.sequencenumber);
    // Throws instead of using ASSERT_*, because gtest's fatal assertions can only be used in
    // functions that return void.
    if (message == nullptr) throw std::runtime_error("message gone");
    return *message;
  }
  // Builds a record aimed at an existing message through its sequence number, with the same origin
  // and type. Tests leave recipient_id at 0 for an operator's answer and set it to a recipient's
  // id for that recipient's reply.
  TTelvarMessage Answer(const TDispatchMessage& message, int status, int recipient_id = 0,
                        const std::string& reviser = "") {
    TTelvarMessage record = Record(message.origincode, message.type, status);
    record.sequencenumber = message.sequencenumber;
    record.recipientid = recipient_id;
    record.reviser = reviser;
    return record;
  }
  std::size_t Count() {
    // Takes the list lock, because posting threads and dispatcher passes change the list under the
    // same lock.
    std::lock_guard lock(list_.lock);
    return list_.messages.size();
  }
  // Treats client queue 0 as the master queue and copies its records under the queue lock, so the
  // caller gets a snapshot that later cycles cannot change.
  std::vector<TCommunicationMessage> Master() {
    TUIQueues queues(client_queues_, clock_);
    TMessageQueue* master = queues.GetClientQueue(0).queue;
    std::lock_guard lock(master->lock);
    std::vector<TCommunicationMessage> records;
    for (const TSharedRecord& record : master->records) records.push_back(*record);
    return records;
  }
};

// Before a configuration is loaded, the tree has no monitor to place a message under: Post returns
// false and stores nothing.
TEST_F(DispatchScenario, PostIsRefusedUntilTheTreeHasMonitors) {
  EXPECT_FALSE(Post(Record("L1")));
  EXPECT_EQ(Count(), 0u);
  Load(PlantConfig());
  EXPECT_TRUE(Post(Record("L1")));
  EXPECT_EQ(Count(), 1u);
}

// Starting from a stored 9997, the next numbers are 9998 and 9999, and then the count wraps to 1,
// never to 0.
TEST_F(DispatchScenario, SequenceNumbersWrapAfter9999SurviveARestartAndPassOverNumbersInUse) {
  ASSERT_TRUE(hive_.WriteInteger(platform::kTelvarSection, "LastSequenceNumber", 9997));
  // The root is rebuilt so that it reads the 9997 just written to the hive.
  list_.root = std::make_unique<TDispatchRootItem>(&hive_);
  Load(PlantConfig());

  std::vector<int> numbers;
  for (int i = 0; i < 3; ++i) {
    TTelvarMessage record = Record("L1");
    Post(record);
    numbers.push_back(record.sequencenumber);
  }
  EXPECT_THAT(numbers, ElementsAre(9998, 9999, 1));
  TTelvarMessage heartbeat = Record("APP", kTypeHeartbeat);
  Post(heartbeat);
  // The heartbeat takes no number, so the stored value stays at 1, the last number given out.
  EXPECT_EQ(heartbeat.sequencenumber, -1);  // heartbeats are not numbered
  EXPECT_EQ(hive_.ReadInteger(platform::kTelvarSection, "LastSequenceNumber"), 1);

  // A restarted engine goes on from the stored number; 1 is still held by
  // an open message here, so the next new one gets 2.
  EXPECT_EQ(TDispatchRootItem(&hive_).last_sequence_number, 1);
  // Both the hive and the live root are set to 9999, so the next number would wrap to 1; 1 is
  // still in use, so the number 2 is expected.
  ASSERT_TRUE(hive_.WriteInteger(platform::kTelvarSection, "LastSequenceNumber", 9999));
  list_.root->last_sequence_number = 9999;
  TTelvarMessage next = Record("L1");
  Post(next);
  EXPECT_EQ(next.sequencenumber, 2);

  // A missing or unusable stored value starts at 0.
  ASSERT_TRUE(hive_.Write(platform::kTelvarSection, "LastSequenceNumber", "lots"));
  // A text value such as "lots" and a missing hive both give 0, so the first new message after
  // either one gets the number 1.
  EXPECT_EQ(TDispatchRootItem(&hive_).last_sequence_number, 0);
  EXPECT_EQ(TDispatchRootItem(nullptr).last_sequence_number, 0);
}

// Fills every sequence number but one and checks that the last free number goes to a single alarm
// message, not to the new message.
TEST_F(DispatchScenario, WithNoFreeSequenceNumberNewMessagesAreRefusedAndOneAlarmSaysSo) {
  Load(PlantConfig());
  // Numbers kept in memory only: ten thousand hive writes prove nothing here.
  TDispatchEnvironment environment = environment_;
  environment.sequence_numbers = nullptr;
  // Each post builds a fresh TDispatchedMessages view over the same list_, the same way the poster
  // threads do in a later test.
  auto post = [&](TTelvarMessage record) {
    bool accepted = TDispatchedMessages(list_, environment).Post(record);
    return std::pair(accepted, record.sequencenumber);
  };
  std::set<int> numbers;
  for (int i = 0; i < kMaxSequenceNumber - 1; ++i) {
    auto [accepted, number] = post(Record("L1"));
    ASSERT_TRUE(accepted) << i;
    numbers.insert(number);
  }
  // The set proves that no number was handed out twice across the kMaxSequenceNumber - 1 accepted
  // posts.
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kMaxSequenceNumber - 1));

  // The last number goes to the alarm; the message itself is refused, as
  // is every one after it, while updates of open messages still land.
  EXPECT_FALSE(post(Record("L1")).first);
  // The second refusal shows that the alarm is raised once: a later full-list post adds no second
  // alarm.
  EXPECT_FALSE(post(Record("L1")).first);
  TTelvarMessage update = Record("L1");
  // Every number is in use at this point, so 5 belongs to an open message, and the record is an
  // update that needs no new number.
  update.sequencenumber = 5;
  update.eventtext = "still broken";
  EXPECT_TRUE(post(update).first);
  EXPECT_EQ(Find(5)->eventtext, "still broken");
  std::vector<TDispatchMessage*> alarms;
  for (const auto& message : list_.messages) {
    if (message->origincode == kDispatchListFullOrigin) alarms.push_back(message.get());
  }
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0]->type, kTypeError);
  EXPECT_EQ(alarms[0]->eventtext, kDispatchListFullText);
  EXPECT_FALSE(numbers.contains(alarms[0]->sequencenumber));
  // The accepted messages plus the alarm hold all kMaxSequenceNumber numbers.
  EXPECT_EQ(list_.messages.NumbersInUse(), kMaxSequenceNumber);

  // Once messages have left, the next new one gets a freed number and the
  // alarm is cleared.
  list_.messages.erase(list_.messages.begin());
  list_.messages.erase(list_.messages.begin());
  auto [accepted, number] = post(Record("L1"));
  EXPECT_TRUE(accepted);
  EXPECT_THAT(number, ::testing::AnyOf(1, 2));
  // The alarm stays in the list and is marked solved once a number could be handed out again.
  EXPECT_EQ(StatusKind(alarms[0]->status), kKindSolved);
}

// Each bad value is written into all three time fields, and each time field is expected to come
// back as the clock's current time.
TEST_F(DispatchScenario, TimesOutsideTheCalendarArePostedAsNow) {
  Load(PlantConfig());
  // 1.0 is treated like the two huge values and NaN: the post is still accepted, but its times are
  // replaced.
  for (double bad : {-1e300, 1e300, std::nan(""), 1.0}) {
    TTelvarMessage record = Record("L1");
    record.msgtime = record.eventtime = record.revisetime = bad;
    ASSERT_TRUE(Post(record));
    TDispatchMessage* message = Find(record.sequencenumber);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->msgtime, NowDt());
    EXPECT_EQ(message->eventtime, NowDt());
    EXPECT_EQ(message->revisetime, NowDt());
  }
}

// Each of three passes raises the same two failures, but only the first of each reason reaches the
// sink. The place name prefixes the text, and a thrown non-std value is reported as "unknown
// exception".
TEST(ErrorOnceLog, EachDistinctReasonIsLoggedOnceWithItsPlace) {
  std::vector<std::string> lines;
  TErrorOnceLog log("dispatcher pass", [&](std::string_view line) { lines.emplace_back(line); });
  for (int pass = 0; pass < 3; ++pass) {
    try {
      throw std::runtime_error("database gone");
    } catch (...) {
      log.ReportCurrent();
    }
    try {
      throw 42;
    } catch (...) {
      log.ReportCurrent();
    }
  }
  EXPECT_THAT(lines, ElementsAre("dispatcher pass failed: database gone", "dispatcher pass failed: unknown exception"));
}

// A store that fails for one message: every step of that message throws.
class StoreFailingFor final : public TMessageStorePort {
 public:
  // The sequence number whose store steps fail; every other number passes all three steps.
  explicit StoreFailingFor(int number) : number_(number) {}
  void QueueAddMessage(const TSharedRecord& m) override { Check(*m); }
  void QueueUpdateMessage(const TSharedRecord& m) override { Check(*m); }
  void QueueHistoryRecord(const TSharedRecord& m) override { Check(*m); }

 private:
  void Check(const TTelvarMessage& m) {
    // All three queue calls route here, so adding, updating and archiving the chosen message all
    // throw the same reason.
    if (m.sequencenumber == number_) throw std::runtime_error("row refused");
  }
  int number_;
};

// A message whose store steps keep throwing stays in the list through kMaxFailedSteps - 1 passes.
// The next pass removes it and writes one event-log line, which holds the thrown reason. The
// message beside it is untouched.
TEST_F(DispatchScenario, AMessageWhoseStepKeepsThrowingIsSetAsideWithAnEventLogEntry) {
  Load(PlantConfig());
  TTelvarMessage good = Record("L1");
  TTelvarMessage bad = Record("L1");
  ASSERT_TRUE(Post(good));
  ASSERT_TRUE(Post(bad));
  StoreFailingFor store(bad.sequencenumber);
  // Built from the fixture's own parts except for the failing store, so only the store's behaviour
  // differs from a normal pass.
  TDispatchEnvironment failing{clock_, schedules_, store, outgoing_, client_queues_, nullptr, &event_log_,
                               &watchdog_, false};
  // Stops one pass short of the limit, so the failing message must still be present and the event
  // log still empty.
  for (int cycle = 1; cycle < kMaxFailedSteps; ++cycle) RunDispatchPass(list_, failing);
  ASSERT_NE(Find(bad.sequencenumber), nullptr) << "tried again until the limit";
  EXPECT_TRUE(event_log_.lines.empty());
  RunDispatchPass(list_, failing);
  EXPECT_EQ(Find(bad.sequencenumber), nullptr);
  EXPECT_NE(Find(good.sequencenumber), nullptr);
  ASSERT_EQ(event_log_.lines.size(), 1u);
  // The expected text spells out 10 as the limit, so this line holds only while kMaxFailedSteps is
  // 10.
  EXPECT_THAT(event_log_.lines[0], ::testing::HasSubstr("Message " + std::to_string(bad.sequencenumber) +
                                                        " (L1) set aside after 10 failed dispatch steps"));
  EXPECT_THAT(event_log_.lines[0], ::testing::HasSubstr("row refused"));
}

// The writer keeps only the latest stored number. Flush writes it out, and leaving the scope
// writes out a number stored after the last Flush.
TEST(SequenceNumbers, TheDeferredWriterStoresTheLatestNumberAndWritesItBeforeItEnds) {
  TempDir home;
  platform::IniFileHive hive(home.path() / "machine.ini");
  {
    TDeferredSequenceNumbers writer(hive);
    for (int n = 1; n <= 500; ++n) writer.Store(n);
    writer.Flush();
    EXPECT_EQ(hive.ReadInteger(platform::kTelvarSection, "LastSequenceNumber"), 500);
    // Stored after the Flush and never flushed by hand, so the 7 read back outside the braces must
    // have been written when the writer was destroyed.
    writer.Store(7);
  }
  EXPECT_EQ(hive.ReadInteger(platform::kTelvarSection, "LastSequenceNumber"), 7);
}

// The first message carries tag number 5 so that later records can match it either by sequence
// number or by tag number with its origin.
TEST_F(DispatchScenario, RecordsMatchBySequenceNumberOrByTagNumberAndOriginCodeIgnoringCase) {
  Load(PlantConfig());
  TTelvarMessage first = Record("L1/PUMPS");
  first.tagnumber = 5;
  Post(first);

  struct Case {
    const char* what;
    int sequence_number;
    int tag_number;
    const char* origin;
    int type;
    bool updates;  // matched the first message (else: appended or ignored)
    std::size_t count_after;
  };
  // The cases run in order against one list. A known sequence number matches even with another
  // origin. A tag number matches only with the same origin, compared without regard to case.
  // Records with no numbers or an unknown number are added as new messages. A matching hint and a
  // record of type 7 change nothing and add nothing.
  const Case cases[] = {
      {"same sequence number", first.sequencenumber, -1, "L9", kTypeError, true, 1},
      {"tag number, origin in other case", -1, 5, "l1/Pumps", kTypeWarning, true, 1},
      {"tag number, other origin", -1, 5, "L1/NORTH", kTypeError, false, 2},
      {"no numbers at all", -1, -1, "L1/PUMPS", kTypeError, false, 3},
      {"unknown sequence number", 4711, -1, "L1/PUMPS", kTypeError, false, 4},
      {"a matching hint is ignored", first.sequencenumber, -1, "L1", kTypeHint, false, 4},
      {"a record of no known type is ignored", -1, -1, "L1", 7, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTelvarMessage record = Record(c.origin, c.type);
    record.sequencenumber = c.sequence_number;
    record.tagnumber = c.tag_number;
    record.eventtext = c.what;
    // The pending flag is cleared before each case, so the check below sees only what this record
    // did.
    Find(first.sequencenumber)->state &= ~kDispatchUpdatePending;
    // Post returns true even for the ignored cases; only the list shows whether a record was taken
    // in.
    EXPECT_TRUE(Post(record));
    TDispatchMessage* message = Find(first.sequencenumber);
    EXPECT_EQ(message->eventtext == c.what, c.updates);
    EXPECT_EQ((message->state & kDispatchUpdatePending) != 0, c.updates);
    EXPECT_EQ(Count(), c.count_after);
  }
  EXPECT_EQ(Find(4711), nullptr);
  // Neither 4711 nor -1 becomes a stored number: records with those numbers got numbers of their
  // own.
  EXPECT_EQ(Find(-1), nullptr);

  // The next cycle shows the new text to the operators, once.
  Find(first.sequencenumber)->state |= kDispatchUpdatePending;
  Cycle();
  std::size_t shown = Master().size();
  EXPECT_EQ(Master().back().eventtext, "tag number, origin in other case");
  EXPECT_EQ(Find(first.sequencenumber)->state & kDispatchUpdatePending, 0);
  // The first cycle cleared the pending flag, so a second cycle adds nothing to the master queue.
  Cycle();
  EXPECT_EQ(Master().size(), shown);
}

// Origin codes are matched one segment at a time down the tree, stopping at the deepest level
// found. The name is the level names followed by the remaining segments in upper case.
TEST_F(DispatchScenario, OriginCodesFindTheDeepestLevelAndNameTheMessage) {
  ConfigBuilder config = PlantConfig();
  // The second child of L1, so it gets the id "L1/L2". Its code contains a slash, so an origin can
  // only reach it through a quoted segment.
  config.AddLevel("L1", {.name = "Quoted", .code = "A/B"});
  // A second top-level monitor, "L2", marked as a tag monitor; its child Hall gets the id "L2/L1".
  std::string tags = config.AddLevel("", {.name = "Tags", .flags = kLevelTagMonitor, .driver_id = "D1"});
  config.AddLevel(tags, {.name = "Hall"});
  Load(config);
  TDispatchedMessages view(list_, environment_);
  // The view is locked before PlaceMessage and FindLevel, which read the level tree directly.
  view.Lock();
  struct Case {
    const char* origin;
    const char* level_id;
    const char* name;
  };
  // Segments are trimmed and compared without regard to case. An unclosed quote is read as plain
  // text. An unknown segment stops the descent. "LM" is a level the configuration never adds,
  // named "Local Monitor". An origin with no known top level gets no level, and its name is
  // prefixed with the dispatcher name.
  const Case cases[] = {
      {"L1/pumps/north/valve 3", "L1/L1/L1", "Plant/Pumps/North/VALVE 3"},
      {" L1 / PUMPS /x", "L1/L1", "Plant/Pumps/X"},
      {"L1/\"a/b\"/tank", "L1/L2", "Plant/Quoted/TANK"},
      {"L1/\"unclosed/tank", "L1", "Plant/UNCLOSED/TANK"},
      {"L1/nowhere/deep", "L1", "Plant/NOWHERE/DEEP"},
      {"LM/Disk", "LM", "Local Monitor/DISK"},
      {"Q7/far", "", "EngineA/Q7/FAR"},
      {"L2/L1/anything", "L2/L1", "Tags/Hall"},  // a tag monitor names by the level path alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    TDispatchMessage message(NowDt());
    message.origincode = c.origin;
    ASSERT_TRUE(view.PlaceMessage(message));
    EXPECT_EQ(message.level->ID(), c.level_id);
    EXPECT_EQ(message.originname, c.name);
  }
  // Levels below a monitor report that monitor's number; LM reports 0.
  EXPECT_EQ(view.FindLevel("L1")->MonitorNumber(), 1);
  EXPECT_EQ(view.FindLevel("L1/PUMPS/NORTH")->MonitorNumber(), 1);
  EXPECT_EQ(view.FindLevel("LM")->MonitorNumber(), 0);
  // Pumps has no driver of its own and reports the monitor's D1.
  EXPECT_EQ(view.FindLevel("L1/PUMPS")->MonitorDriver()->id, "D1");
}

// Between engines the sender's name is put in front of the origin code. An origin that already
// names EngineA twice, in any case, has looped, and it is dropped in its first cycle, before it is
// stored or shown.
TEST_F(DispatchScenario, AMessageThatPassedThisEngineTwiceIsDroppedInItsFirstCycle) {
  Load(PlantConfig());
  // Between engines the sender's name becomes the receiver's origin code.
  TTelvarMessage once = Record("EngineB/ENGINEA/ENGINEB/L1/X");
  TTelvarMessage twice = Record("EngineB/EngineA/EngineB/enginea/X");
  Post(once);
  Post(twice);
  Cycle();
  EXPECT_NE(Find(once.sequencenumber), nullptr);
  EXPECT_EQ(Find(twice.sequencenumber), nullptr);
  // The kept message is named with this engine's name in front and every other segment in upper
  // case.
  EXPECT_EQ(Find(once.sequencenumber)->originname, "EngineA/ENGINEB/ENGINEA/ENGINEB/L1/X");
  ASSERT_EQ(store_.added.size(), 1u);  // the looped one was never recorded
  EXPECT_EQ(Master().size(), 1u);
}

// R1 and R2 have send order 0, R3 order 1 and R4 order 2. The first cycle sends orders 0 and 1
// together, and order 2 follows only when 300 seconds have passed.
TEST_F(DispatchScenario, SendOrderZeroGoesOutAtOnceAndTheNextOrderWaitsForTheResponseTime) {
  ConfigBuilder config = PlantConfig();
  config.AddLevelRecipient("L1/L1", "R1", 0, kLevelAll);
  config.AddLevelRecipient("L1/L1", "R2", 0, kLevelAll);
  config.AddLevelRecipient("L1/L1", "R3", 1, kLevelAll);
  config.AddLevelRecipient("L1/L1", "R4", 2, kLevelAll);
  Load(config);
  schedules_.scheduled = {"R1", "R2", "R3", "R4"};

  TDispatchMessage& message = Raise("L1/PUMPS/x");
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_THAT(Names(sent), UnorderedElementsAre("Alice", "Bob", "Carol"));
  // The order-zero copies come first in the sent list; only the order between Alice and Bob is
  // left open.
  EXPECT_EQ(sent[2].recipient, "Carol");
  for (const auto& copy : sent) {
    EXPECT_EQ(copy.status, kStatusDispatchedNotification);
    // Driver 1 is D1, the driver of the monitor above Pumps.
    EXPECT_EQ(copy.driverid, 1);
    EXPECT_TRUE(copy.logondelivery);
    EXPECT_EQ(copy.actuatorvalue, 1);  // this message is the recipient's only open one
    EXPECT_EQ(copy.recipientid, copy.recipient == "Alice" ? 1 : copy.recipient == "Bob" ? 2 : 3);
  }
  EXPECT_EQ(message.originname, "Plant/Pumps/X");

  // 299 seconds is one second short of the response time, so nothing may be sent yet.
  Advance(299);
  Cycle();
  EXPECT_TRUE(TakeSent().empty());
  Advance(1);
  Cycle();
  EXPECT_THAT(Names(TakeSent()), ElementsAre("Dave"));
  // Dave's count rises when his copy goes out.
  EXPECT_EQ(RecipientById("R4").open_count, 1);
}

// Checks how a level's recipient list is sorted each time a message is placed there: by send
// order, then by lower open count, with a random order among full ties.
TEST_F(DispatchScenario, RecipientsOfEqualSendOrderGoByOpenCountThenByChance) {
  ConfigBuilder config = PlantConfig();
  config.AddLevelRecipient("L1/L1", "R1", 1, kLevelAll);
  config.AddLevelRecipient("L1/L1", "R2", 1, kLevelAll);
  config.AddLevelRecipient("L1/L1", "R3", 0, kLevelAll);
  config.AddLevelRecipient("L1", "R4", 2, kLevelAll);
  config.AddLevelRecipient("L1", "R5", 1, kLevelAll);
  Load(config);
  TDispatchedMessages view(list_, environment_);
  view.Lock();
  // Returns the level's recipient ids joined in their current order, as left behind by placing a
  // message at that level.
  auto order = [&](const std::string& level_origin) {
    TDispatchMessage message(NowDt());
    message.origincode = level_origin;
    EXPECT_TRUE(view.PlaceMessage(message));
    std::string ids;
    for (const auto& level_recipient : view.FindLevel(level_origin)->LevelRecipients()) {
      ids += level_recipient->recipient_id;
    }
    return ids;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) seen.insert(order("L1/PUMPS"));
  // If both orders were equally likely, 20 draws would miss one of them with a chance of about 2
  // in a million.
  EXPECT_EQ(seen, (std::set<std::string>{"R3R1R2", "R3R2R1"}));  // not fixed by configuration order
  EXPECT_EQ(order("L1"), "R5R4");                                  // the parent level is sorted as well

  // With different open counts the tie is broken: R2 (1) goes before R1 (3) every time.
  RecipientById("R1").open_count = 3;
  RecipientById("R2").open_count = 1;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(order("L1/PUMPS"), "R3R2R1");
}

// Four threads post 300 records each through their own views while the main thread keeps running
// dispatcher cycles, so posting and passes contend for the list lock.
TEST_F(DispatchScenario, PostsFromSeveralThreadsDuringDispatcherPassesAreAllTakenIn) {
  ConfigBuilder config = PlantConfig();
  config.AddLevelRecipient("L1/L1", "R1", 1, kLevelAll);
  Load(config);
  schedules_.scheduled = {"R1"};
  constexpr int kThreads = 4, kPostsEach = 300;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      TDispatchedMessages view(list_, environment_);
      for (int i = 0; i < kPostsEach; ++i) {
        TTelvarMessage record(clock_);
        record.origincode = "L1/PUMPS/T" + std::to_string(t);
        EXPECT_TRUE(view.Post(record));
      }
      --running;
    });
  }
  while (running > 0) Cycle();
  for (auto& poster : posters) poster.join();
  Cycle();
  std::set<int> numbers;
  // The lock is held to the end of the test, which also covers RecipientById at the end.
  std::lock_guard lock(list_.lock);
  for (const auto& message : list_.messages) {
    EXPECT_TRUE(message->state & kDispatchActive);
    numbers.insert(message->sequencenumber);
  }
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kThreads * kPostsEach));
  // With 1200 distinct numbers and 1200 as the highest, the numbers must be exactly 1 to 1200,
  // with no gaps.
  EXPECT_EQ(*numbers.rbegin(), kThreads * kPostsEach);
  // Each of the 1200 messages counts once for R1, the only recipient of the level.
  EXPECT_EQ(RecipientById("R1").open_count, kThreads * kPostsEach);
}

// The parameter is the level's fall_back setting, so the escalation test runs once with it off and
// once with it on.
class Escalation : public DispatchScenario, public ::testing::WithParamInterface<bool> {};

TEST_P(Escalation, AnUnansweredRecipientIsRepeatedForTheRetriesThenTheParentLevelFollowsIfAllowed) {
  // The test uses R1 on Pumps and R2 on its parent Plant. With fall_back on, the parent's
  // recipients follow once Pumps has run out.
  bool fall_back = GetParam();
  ConfigBuilder::Level pumps{.name = "Pumps", .code = "PUMPS", .fall_back = fall_back};
  ConfigBuilder config = PlantConfig({.name = "Plant", .driver_id = "D1"}, pumps);
  config.AddLevelRecipient("L1/L1", "R1", 1, kLevelAll);
  config.AddLevelRecipient("L1", "R2", 1, kLevelAll);
  Load(config);
  schedules_.scheduled = {"R1", "R2"};

  TDispatchMessage& message = Raise("L1/PUMPS");
  std::vector<std::pair<std::string, TDateTime>> log;
  auto record = [&] {
    for (const auto& copy : TakeSent()) log.emplace_back(copy.recipient, copy.msgtime);
  };
  record();
  // The 80 steps cover 2400 seconds, more than the 1800 seconds six copies need, so the run also
  // shows that nothing more is sent afterwards.
  for (int step = 0; step < 80; ++step) {  // 40 minutes in steps of 30 s
    Advance(30);
    Cycle();
    record();
  }
  std::vector<std::string> names;
  for (const auto& entry : log) names.push_back(entry.first);
  if (fall_back) {
    EXPECT_THAT(names, ElementsAre("Alice", "Alice", "Alice", "Bob", "Bob", "Bob"));
  } else {
    EXPECT_THAT(names, ElementsAre("Alice", "Alice", "Alice"));
  }
  for (std::size_t i = 1; i < log.size(); ++i) {
    // The times are in days, so multiplying by 86400 turns each gap into seconds; every gap is the
    // default response time of 300 seconds.
    EXPECT_EQ(std::lround((log[i].second - log[i - 1].second) * 86400), 300);  // one response time apart
  }
  EXPECT_EQ(message.FindRecord(1)->sends, 2);
  // Once no recipient is left, the message ends as dispatched, and the store is told.
  EXPECT_EQ(message.status, kKindDispatched);  // nobody is left
  EXPECT_EQ(store_.updated.back().status, kKindDispatched);
  // The copies to Alice hold a single count: repeats do not raise it.
  EXPECT_EQ(RecipientById("R1").open_count, 1);
}

INSTANTIATE_TEST_SUITE_P(FallBack, Escalation, ::testing::Bool());

// R6 may only be sent to while scheduled, and it is not scheduled here. R3 has another category
// and R4 takes warnings only, so neither is sent an error.
TEST_F(DispatchScenario, UnscheduledRecipientsComeAfterTheScheduledOnesAndOnlyIfScheduledNever) {
  ConfigBuilder config = PlantConfig();
  config.Recipient("R6", "Fred", kWantsAll, /*only_if_scheduled=*/true);
  config.AddLevelRecipient("L1/L1", "R1", 1, kLevelAll);
  config.AddLevelRecipient("L1/L1", "R6", 1, kLevelAll);
  config.AddLevelRecipient("L1/L1", "R2", 1, kLevelAll);
  config.AddLevelRecipient("L1/L1", "R3", 1, kLevelAll, kCategoryManager);  // another category
  config.AddLevelRecipient("L1/L1", "R4", 1, 0x02);                          // warnings only
  Load(config);
  schedules_.scheduled = {"R2"};
  Raise("L1/PUMPS");
  std::vector<std::string> order = Names(TakeSent());
  // Eight response times are enough for Bob's three copies and Alice's three after him.
  for (int step = 0; step < 8; ++step) {
    Advance(300);
    Cycle();
    for (const auto& name : Names(TakeSent())) order.push_back(name);
  }
  // Bob (scheduled) with his repeats first, then Alice (not scheduled).
  EXPECT_THAT(order, ElementsAre("Bob", "Bob", "Bob", "Alice", "Alice", "Alice"));
}

// A level's hour window and the hour a message arrives, with the day offset and hour when its
// first copy is expected.
struct HoursCase {
  int start, end, arrival_hour;
  int first_day_offset, first_hour;  // when the first copy goes out
};

class DispatchHours : public DispatchScenario, public ::testing::WithParamInterface<HoursCase> {};

// A message arriving outside its level's hours waits until the window opens, and that time becomes
// next_action_time. A message inside the window is sent at once.
TEST_P(DispatchHours, TheFirstCopyWaitsForTheLevelsHours) {
  const HoursCase& c = GetParam();
  ConfigBuilder::Level pumps{.name = "Pumps", .code = "PUMPS", .start_hour = c.start, .end_hour = c.end};
  ConfigBuilder config = PlantConfig({.name = "Plant", .driver_id = "D1"}, pumps);
  config.AddLevelRecipient("L1/L1", "R1", 1, kLevelAll);
  Load(config);
  schedules_.scheduled = {"R1"};
  clock_.SetWallTime(LocalTime(2024, 3, 6, c.arrival_hour, 0));
  TDispatchMessage& message = Raise("L1/PUMPS");
  auto first = LocalTime(2024, 3, 6 + c.first_day_offset, c.first_hour, 0);
  // If the expected time is the arrival time, the message arrived inside the window and its copy
  // must already have gone out.
  if (first == LocalTime(2024, 3, 6, c.arrival_hour, 0)) {
    EXPECT_THAT(Names(TakeSent()), ElementsAre("Alice"));
    return;
  }
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_NEAR(message.next_action_time, DateTimeFromTimePoint(first), 1e-9);
  // One second before the window opens nothing is sent; at the opening time exactly, the copy goes
  // out.
  clock_.SetWallTime(first - std::chrono::seconds(1));
  Cycle();
  EXPECT_TRUE(TakeSent().empty());
  clock_.SetWallTime(first);
  Cycle();
  EXPECT_THAT(Names(TakeSent()), ElementsAre("Alice"));
}

// Gives each case a readable name, such as From22To6ArrivingAt12.
std::string HoursName(const ::testing::TestParamInfo<HoursCase>& info) {
  const HoursCase& c = info.param;
  return "From" + std::to_string(c.start) + "To" + std::to_string(c.end) + "ArrivingAt" + std::to_string(c.arrival_hour);
}

// A start hour greater than the end hour means a window over midnight, and 0 to 24 covers the
// whole day.
INSTANTIATE_TEST_SUITE_P(Table, DispatchHours,
                         ::testing::Values(HoursCase{22, 6, 12, 0, 22},   // over midnight, before the window
                                           HoursCase{22, 6, 23, 0, 23},   // inside, before midnight
                                           HoursCase{22, 6, 3, 0, 3},     // inside, after midnight
                                           HoursCase{8, 17, 18, 1, 8},    // after the window: next morning
                                           HoursCase{8, 17, 6, 0, 8},     // before the window: same morning
                                           HoursCase{8, 17, 10, 0, 10},   // inside
                                           HoursCase{0, 24, 0, 0, 0}),    // all day
                         HoursName);

// Pumps has a 120-second delay, a 1800-second response time and hours from 8 to 17. The message
// arrives at 16:45, so Alice is due at 16:47. Bob is due at 17:17, which is outside the window, so
// he waits until 8:00 the next day.
TEST_F(DispatchScenario, DelayAndHoursHoldForEveryStepNotOnlyTheFirst) {
  ConfigBuilder::Level pumps{.name = "Pumps", .code = "PUMPS", .response_time = 1800, .delay_time = 120,
                             .start_hour = 8, .end_hour = 17};
  ConfigBuilder config = PlantConfig({.name = "Plant", .driver_id = "D1"}, pumps);
  config.AddLevelRecipient("L1/L1", "R1", 1, kLevelAll);
  config.AddLevelRecipient("L1/L1", "R2", 2, kLevelAll);
  Load(config);
  schedules_.scheduled = {"R1", "R2"};
  clock_.SetWallTime(LocalTime(2024, 3, 6, 16, 45));
  Raise("L1/PUMPS");
  EXPECT_TRUE(TakeSent().empty());
  Advance(119);
  Cycle();
  EXPECT_TRUE(TakeSent().empty());
  Advance(1);  // 16:47: the delay is over
  Cycle();
  EXPECT_THAT(Names(TakeSent()), ElementsAre("Alice"));
  Advance(1800);  // 17:17: Bob is due, but the level's hours ended at 17:00
  Cycle();
  EXPECT_TRUE(TakeSent().empty());
  clock_.SetWallTime(LocalTime(2024, 3, 7, 8, 0));
  Cycle();
  EXPECT_THAT(Names(TakeSent()), ElementsAre("Bob"));
}

// Only Alice is sent the hint. R2 is not scheduled, R3's level flags 0x03 lack the hint bit, Eve's
// own flags exclude hints, and R4 sits on the parent level.
TEST_F(DispatchScenario, AHintGoesOnceToTheScheduledHintRecipientsOfItsLevel) {
  ConfigBuilder::Level pumps{.name = "Pumps", .code = "PUMPS", .start_hour = 8, .end_hour = 17};
  ConfigBuilder config = PlantConfig({.name = "Plant", .driver_id = "D1"}, pumps);
  config.AddLevelRecipient("L1/L1", "R1", 1, kLevelAll);
  config.AddLevelRecipient("L1/L1", "R2", 1, kLevelAll);  // not scheduled
  config.AddLevelRecipient("L1/L1", "R3", 1, 0x03);       // no hints at this level
  config.AddLevelRecipient("L1/L1", "R5", 1, kLevelAll);  // wants no hints itself
  config.AddLevelRecipient("L1", "R4", 0, kLevelAll);     // a parent level
  Load(config);
  schedules_.scheduled = {"R1", "R3", "R4", "R5"};

  TTelvarMessage hint = Record("L1/PUMPS", kTypeHint);
  Post(hint);
  // Unlike heartbeats, hints take a sequence number.
  EXPECT_GT(hint.sequencenumber, 0);
  Cycle();
  auto sent = TakeSent();
  EXPECT_THAT(Names(sent), ElementsAre("Alice"));
  EXPECT_EQ(sent[0].status, kStatusDispatchedNotification);
  // The hint leaves the list in the same cycle it is sent, and it adds nothing to any recipient's
  // open count.
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(RecipientById("R1").open_count, 0);  // hints hold no count

  // Placed inside the hours, its turn comes only after them (a late
  // cycle): it is removed without being sent.
  clock_.SetWallTime(LocalTime(2024, 3, 6, 16, 59, 59));
  Post(Record("L1/PUMPS", kTypeHint));
  TDispatchedMessages view(list_, environment_);
  view.Lock();
  TDispatchMessage& late = *list_.messages.back();
  late.state = kDispatchActive;
  ASSERT_TRUE(view.PlaceMessage(late));
  clock_.SetWallTime(LocalTime(2024, 3, 6, 17, 0, 1));
  // ProcessMessage returns true and sends nothing, since the window closed between placing and
  // processing. The test then takes the message off the list itself.
  EXPECT_TRUE(view.ProcessMessage(late));
  list_.messages.pop_back();
  view.Unlock();
  EXPECT_TRUE(TakeSent().empty());

  // One arriving before the hours waits for them.
  clock_.SetWallTime(LocalTime(2024, 3, 6, 6, 0));
  Post(Record("L1/PUMPS", kTypeHint));
  Cycle();
  EXPECT_TRUE(TakeSent().empty());
  clock_.SetWallTime(LocalTime(2024, 3, 6, 8, 0));
  Cycle();
  EXPECT_THAT(Names(TakeSent()), ElementsAre("Alice"));
  EXPECT_EQ(Count(), 0u);
}

// Every row of the notification table, against every status a message can have.
struct TableCase {
  // Statuses 0 to 5 are all states a message can hold here; rows with a record status below 32 are
  // notifications, and the rest are replies.
  int message_status;
  int record_status;
  // Whether the record may change the message at all.
  bool accepted;
};

// For every message status there are five notification rows. 2 and 3 count as closed and refuse
// all of them, 17 is also refused at 1, and 21 is never accepted.
std::vector<TableCase> NotificationRows() {
  std::vector<TableCase> rows;
  for (int status = 0; status <= 5; ++status) {
    bool closed = status == 2 || status == 3;
    rows.push_back({status, 17, !closed && status != 1});
    rows.push_back({status, 18, !closed});
    rows.push_back({status, 19, !closed});
    rows.push_back({status, 20, !closed});
    rows.push_back({status, 21, false});  // not a notification the table knows
  }
  return rows;
}

// Reply rows: 33 is accepted only at 0, 4 and 5, 34 at 0, 1, 4 and 5, 35 and 36 at any status that
// is not closed, and 37 never.
std::vector<TableCase> ReplyRows() {
  std::vector<TableCase> rows;
  for (int status = 0; status <= 5; ++status) {
    bool closed = status == 2 || status == 3;
    rows.push_back({status, 33, status == 0 || status == 4 || status == 5});
    rows.push_back({status, 34, status == 0 || status == 1 || status == 4 || status == 5});
    rows.push_back({status, 35, !closed});
    rows.push_back({status, 36, !closed});
    rows.push_back({status, 37, false});
  }
  return rows;
}

class AcceptanceTable : public DispatchScenario, public ::testing::WithParamInterface<TableCase> {};

// Each row checks both sides: a refused record changes nothing on the message, and an accepted one
// changes exactly the fields its kind allows.
TEST_P(AcceptanceTable, ChangesExactlyWhatItsRowSays) {
  const TableCase& c = GetParam();
  Load(PlantConfig());
  TDispatchMessage& message = Raise("L1/PUMPS");
  message.status = c.message_status;
  // A reviser id of 0 marks the operator as the one who took the action so far, so the reply rows
  // are not refused for coming from someone other than the taker.
  message.reviserid = 0;  // the operator took any action so far
  TDispatchMessage before = message;
  // The clock moves 5 seconds, so a revisetime set from the clock differs from the time the
  // message was raised.
  clock_.Advance(std::chrono::seconds(5));
  TTelvarMessage record = Answer(message, c.record_status, 0, "op");
  record.eventtext = "fixed";
  Post(record);

  // StatusKind turns a record status into the message status kind the record asks for.
  bool notification = c.record_status < 32;
  int kind = StatusKind(c.record_status);
  if (!c.accepted) {
    EXPECT_EQ(message.status, before.status);
    EXPECT_EQ(message.state, before.state);
    EXPECT_EQ(message.reviser, before.reviser);
    EXPECT_EQ(message.eventtext, before.eventtext);
    return;
  }
  if (notification) {
    EXPECT_EQ(message.status, kind);
    EXPECT_EQ(message.state, kDispatchActive | kDispatchNotifyPending);
    // An accepted notification takes effect at once. The reviser is given the monitor's name in
    // front, and the event text is replaced only when the message is solved.
    EXPECT_EQ(message.reviser, "Plant/op");
    EXPECT_EQ(message.eventtext, kind == kKindSolved ? "fixed" : before.eventtext);
  } else {
    // An accepted reply only records its kind and marks the message reply-pending; the next cycle
    // applies it. The reviser stays as sent, and revisetime is set from the clock.
    EXPECT_EQ(message.status, before.status);  // applied in the next cycle
    EXPECT_EQ(message.state, kDispatchActive | kDispatchReplyPending);
    EXPECT_EQ(message.reply_kind, kind);
    EXPECT_EQ(message.reviser, "op");
    EXPECT_EQ(message.reviserid, 0);
    EXPECT_DOUBLE_EQ(message.revisetime, NowDt());
    EXPECT_EQ(message.eventtext, before.eventtext);
  }
  EXPECT_DOUBLE_EQ(message.msgtime, record.msgtime);
}

std::string RowName(const ::testing::TestParamInfo<TableCase>& info) {
  return "Status" + std::to_string(info.param.message_status) + "Record" + std::to_string(info.param.record_status);
}

// Both tables run through the same test, and each row is named after its two statuses.
INSTANTIATE_TEST_SUITE_P(Notifications, AcceptanceTable, ::testing::ValuesIn(NotificationRows()), RowName);
INSTANTIATE_TEST_SUITE_P(Replies, AcceptanceTable, ::testing::ValuesIn(ReplyRows()), RowName);

// Only Bob (2) and Dave (4) receive the message. A reply is taken only from a recipient the
// message was sent to, and only the one who took the action may reject it.
TEST_F(DispatchScenario, RepliesFromRecipientsNeedADispatchRecordAndOnlyTheTakerMayRejectItsAction) {
  ConfigBuilder config = PlantConfig();
  config.AddLevelRecipient("L1/L1", "R2", 0, kLevelAll);
  config.AddLevelRecipient("L1/L1", "R4", 0, kLevelAll);
  Load(config);
  schedules_.scheduled = {"R2", "R4"};
  TDispatchMessage& message = Raise("L1/PUMPS");
  ASSERT_EQ(TakeSent().size(), 2u);

  // Carol (3) never got a copy, so her reply sets no pending flag.
  Post(Answer(message, 33, /*recipient*/ 3));  // Carol never got it
  EXPECT_EQ(message.state & kDispatchReplyPending, 0);

  Post(Answer(message, 33, 2, "mobile"));  // Bob takes the action
  // A recipient's reply stores the recipient's name in front of the reviser it carries.
  EXPECT_EQ(message.reviser, "Bob/mobile");
  Cycle();
  EXPECT_EQ(message.status, kKindActionTaken);
  // Applying the reply in the next cycle also archives a history record with the reply's own
  // status.
  ASSERT_EQ(store_.history.back().status, 33);
  Cycle();  // the recipients hear of it
  EXPECT_THAT(Names(TakeSent()), UnorderedElementsAre("Bob", "Dave"));

  // Bob took the action, so Dave's rejection sets no pending flag.
  Post(Answer(message, 36, 4));  // Dave cannot reject Bob's action
  EXPECT_EQ(message.state & kDispatchReplyPending, 0);
  Post(Answer(message, 36, 2));  // Bob can
  EXPECT_NE(message.state & kDispatchReplyPending, 0);
  Cycle();
  EXPECT_EQ(message.status, kKindRejected);
  Cycle();
  auto notified = TakeSent();
  ASSERT_EQ(notified.size(), 2u);
  // The rejection reaches both recipients as a notification with status 20.
  EXPECT_EQ(notified[0].status, 20);
}

// Eve's own flags exclude notifications, and R2's level flags 0x0F lack the notification bits, so
// only Alice is told that the message is solved.
TEST_F(DispatchScenario, ASolvedMessageIsAnnouncedToWhoeverWantsItGivesBackTheCountsAndLeaves) {
  ConfigBuilder config = PlantConfig();
  config.AddLevelRecipient("L1/L1", "R1", 0, kLevelAll);
  config.AddLevelRecipient("L1/L1", "R5", 0, kLevelAll);  // Eve wants no notifications
  config.AddLevelRecipient("L1/L1", "R2", 0, 0x0F);       // no notifications at this level
  Load(config);
  schedules_.scheduled = {"R1", "R2", "R5"};
  TDispatchMessage& message = Raise("L1/PUMPS");
  int number = message.sequencenumber;
  EXPECT_EQ(TakeSent().size(), 3u);
  EXPECT_EQ(RecipientById("R1").open_count, 1);

  TTelvarMessage solved = Answer(message, 18, 0, "");
  solved.eventtext = "pump replaced";
  Post(solved);
  // The first closing notification is already accepted, so a second one is refused.
  Post(Answer(message, 19));  // a second closing notification is refused
  Cycle();
  auto sent = TakeSent();
  ASSERT_THAT(Names(sent), ElementsAre("Alice"));
  EXPECT_EQ(sent[0].status, 18);
  EXPECT_EQ(sent[0].eventtext, "pump replaced");
  // Closing returns the open count of every recipient that received a copy, including those that
  // were not told.
  for (const char* id : {"R1", "R2", "R5"}) EXPECT_EQ(RecipientById(id).open_count, 0) << id;
  EXPECT_EQ(store_.updated.back().status, kKindSolved);
  // The solved message stays for one more cycle after it is announced, and the cycle after that
  // removes it.
  ASSERT_NE(Find(number), nullptr);
  Cycle();
  EXPECT_EQ(Find(number), nullptr);
}

// A solved reply and a solved notification arrive before the same cycle. The message must still
// close only once: R1's count ends at 0, and Alice is told once.
TEST_F(DispatchScenario, AReplyAcceptedBeforeAClosingNotificationDoesNotCloseTwice) {
  ConfigBuilder config = PlantConfig();
  config.AddLevelRecipient("L1/L1", "R1", 0, kLevelAll);
  Load(config);
  schedules_.scheduled = {"R1"};
  TDispatchMessage& message = Raise("L1/PUMPS");
  int number = message.sequencenumber;
  TakeSent();
  Post(Answer(message, 34));  // a solved reply, then a solved notification, in one cycle
  Post(Answer(message, 18));
  for (int i = 0; i < 4; ++i) Cycle();
  EXPECT_EQ(Find(number), nullptr);
  EXPECT_EQ(RecipientById("R1").open_count, 0);
  EXPECT_THAT(Names(TakeSent()), ElementsAre("Alice"));  // told once
}

// The monitor is flagged kLevelProcessLevels and uses driver D2. A recipient's solved reply is
// passed back to the source through D2, and the message keeps its status until the source sends
// its own notification.
TEST_F(DispatchScenario, RepliesOfAMonitorWithReturnTravelGoBackToTheSourceUntilItNotifies) {
  ConfigBuilder::Level monitor{.name = "Remote", .flags = kLevelProcessLevels, .driver_id = "D2"};
  ConfigBuilder config = PlantConfig(monitor);
  config.AddLevelRecipient("L1", "R1", 0, kLevelAll);
  Load(config);
  schedules_.scheduled = {"R1"};
  TDispatchMessage& message = Raise("L1/PUMPS");
  TakeSent();

  Post(Answer(message, 34, 1));
  Cycle();
  auto back = TakeSent();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].driverid, 2);
  EXPECT_EQ(back[0].status, 34);
  EXPECT_EQ(message.status, 0);  // until the source answers
  // Passing a reply back still archives it in the history.
  EXPECT_EQ(store_.history.back().status, 34);

  Post(Answer(message, 18));  // the source solved it
  Cycle();
  EXPECT_EQ(message.status, kKindSolved);
  EXPECT_THAT(Names(TakeSent()), ElementsAre("Alice"));

  // A cancel reply is final here all the same.
  TDispatchMessage& other = Raise("L1/PUMPS");
  TakeSent();
  // A cancel reply from a recipient is applied at once and goes nowhere, even under this monitor.
  Post(Answer(other, 35, 1));
  Cycle();
  EXPECT_EQ(other.status, kKindCancelled);
  EXPECT_TRUE(TakeSent().empty());
}

// New messages from a single cycle feed the watchdog, the event log, the store and the master
// queue. Each of these consumers takes only some kinds of message.
TEST_F(DispatchScenario, NewMessagesFeedTheWatchdogTheEventLogTheStoreAndTheOperators) {
  ConfigBuilder config = PlantConfig();
  Load(config);
  watchdog_.watches = {"L1"};
  // Copies new messages to the event log, which otherwise stays empty.
  environment_.copy_to_event_log = true;

  Post(Record("L1/PUMPS"));               // a watched monitor is alive
  Post(Record("L1/HeartBeat"));           // the watchdog's own alarm is not a sign of life
  Post(Record("APP7", kTypeHeartbeat));   // a program's heartbeat
  TTelvarMessage end = Record("APP7", kTypeHeartbeat, kStatusNotification + kKindCancelled);
  // A heartbeat record whose status marks it as cancelled ends that program's heartbeat.
  Post(end);                              // its heartbeat end
  Post(Record("L1/PUMPS", kTypeHint));
  Cycle();
  // The pass runs from the newest message to the oldest; the hint counts as
  // a sign of life too.
  EXPECT_THAT(watchdog_.events, ElementsAre("alive L1", "remove APP7", "heartbeat APP7 900", "alive L1"));
  // Only the two errors reach the event log, with names built as for any other origin, such as
  // "Plant/HEARTBEAT" for "L1/HeartBeat".
  EXPECT_THAT(event_log_.lines,
              ElementsAre("event at L1/HeartBeat, Plant/HEARTBEAT #1/2", "event at L1/PUMPS, Plant/Pumps #1/2"));
  // The two errors and the hint are recorded; the two heartbeat records are not.
  EXPECT_EQ(store_.added.size(), 3u);  // heartbeats are not recorded
  EXPECT_EQ(Master().size(), 3u);
  // The two errors remain; the hint was sent and removed, and the heartbeat records were handled
  // and left the list.
  EXPECT_EQ(Count(), 2u);               // the hint went, the heartbeats went
}

}  // namespace
}  // namespace telvar::testing
