// The message store on both backends: what a row holds, the order of queued
// writes, refused records and their back-off, and what start-up reads back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/database/tests/backend_fixture.h"
#include "core/datetime.h"
#include "engine/store/message_database.h"
#include "testing/fake_clock.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Each test gets a fresh database and a store on it with a five-second deadline, driven by a fake
// clock that the tests advance by hand so that back-off times can be stepped through exactly.
class MessageStoreTest : public testing::BackendTest {
 protected:
  void SetUp() override {
    cs_ = FreshConnectionString();
    store_ = std::make_unique<TMessageDatabase>(cs_, "", "", seconds(5), clock_);
    // An ASSERT in SetUp ends the test before its body runs; the store's last error goes into the
    // failure text.
    ASSERT_TRUE(store_->OpenDatabase()) << store_->GetLastError();
  }

  // The day part of the clock's now; adding an EncodeTime result places a time on that same day,
  // as the row test does with 12:00:00.700.
  TDateTime Today() const { return DateOf(Now(clock_)); }

  // The origin name has three slash-separated parts, so a history row can be checked for its split
  // into monitor, root level and sublevels. The event text carries the number, which tells rows
  // apart.
  TTelvarMessage Message(int number, int type = kTypeError, int status = kStatusNew) const {
    TTelvarMessage m(clock_);
    m.sequencenumber = number;
    m.type = type;
    m.status = status;
    m.origincode = "L3/T1";
    m.originname = "L3/L1/L7";
    m.eventtext = "Pump " + std::to_string(number) + " failed";
    return m;
  }

  // Every row of a statement, read on a connection of its own.
  std::vector<std::vector<TSqlValue>> Rows(const std::string& sql) {
    // This reads on a connection of its own, so it sees only what the store has committed. It
    // returns only the columns listed in columns_, so each test sets columns_ before every call.
    TDatabaseParams reader(cs_, "", "");
    EXPECT_TRUE(reader.OpenDatabase()) << reader.GetLastError();
    auto query = reader.NewQuery(true);
    query->SetSql(sql);
    query->Open();
    std::vector<std::vector<TSqlValue>> rows;
    for (; !query->Eof(); query->Next()) {
      std::vector<TSqlValue> row;
      for (const char* column : columns_) row.push_back(query->Field(column));
      rows.push_back(row);
    }
    return rows;
  }
  // Column names that Rows() returns, in this order.
  std::vector<const char*> columns_;

  // Changes the database behind the store's back, on a side connection: tests drop tables here to
  // make the store's writes fail, and clear tables between cases.
  void Execute(const std::string& sql) {
    TDatabaseParams side(cs_, "", "");
    ASSERT_TRUE(side.OpenDatabase()) << side.GetLastError();
    auto query = side.NewQuery(false);
    query->SetSql(sql);
    query->ExecSql();
  }
  // A fresh connection creates the tables that are missing.
  void RecreateTables() {
    TDatabaseParams side(cs_, "", "");
    ASSERT_TRUE(side.OpenDatabase()) << side.GetLastError();
  }

  // Declared before store_, so it is built before the store that is given it and destroyed after
  // it.
  testing::FakeClock clock_{testing::LocalTime(2026, 3, 10, 12, 0, 0)};
  std::string cs_;
  std::unique_ptr<TMessageDatabase> store_;
};

// Worked truncation: a message time of 12:00:00.700 is read back as 12:00:00, cut down rather than
// rounded up. A 100-character reviser is stored as 64 characters. A 308-character event text is
// stored as 254 characters.
TEST_P(MessageStoreTest, RowsHoldTheColumnsCutAndTruncatedToWholeSeconds) {
  TTelvarMessage m = Message(7);
  m.msgtime = Today() + EncodeTime(12, 0, 0, 700);
  m.eventtime = m.msgtime;
  m.reviser = std::string(100, 'r');
  m.reviserid = 4;
  // A Latin-1 byte from a device must not keep the row out of the database.
  m.eventtext = "Temp 20\xB0" + std::string(300, 'x');
  // The messages row keeps only the kind bits of this status; the history row keeps all of it.
  m.status = kKindSolved | kStatusNotification;
  m.tagnumber = 99;
  store_->QueueAddMessage(m);
  TTelvarMessage history = m;
  history.originname = "L3/L1/" + std::string(300, 's');
  history.recipientid = 5;
  history.recipient = "Duty phone";
  store_->QueueHistoryRecord(history);
  // An empty pending list after one flush means both the add and the history record were written.
  store_->FlushQueue();
  ASSERT_TRUE(store_->Pending().empty()) << store_->GetLastError();

  columns_ = {"MsgTime", "MsgStatus", "MsgReviserName", "MsgEventText", "MsgTagNumber", "MsgOriginName"};
  auto rows = Rows("SELECT * FROM TelvarMessages");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(FormatIso(rows[0][0].AsDateTime()), "2026-03-10 12:00:00");
  EXPECT_DOUBLE_EQ(rows[0][0].AsDateTime(), Today() + EncodeTime(12, 0, 0));
  EXPECT_EQ(rows[0][1].AsInteger(), kKindSolved);  // the kind only
  EXPECT_EQ(rows[0][2].AsString(), std::string(64, 'r'));
  // The Latin-1 degree byte comes back as two UTF-8 bytes. The text is cut to 254 characters: 7
  // for "Temp 20", 1 for the degree sign and 246 x's.
  EXPECT_EQ(rows[0][3].AsString(), "Temp 20\xC2\xB0" + std::string(246, 'x'));
  EXPECT_EQ(rows[0][4].AsInteger(), 99);
  // The messages row keeps the origin name whole, while the history row below splits it.
  EXPECT_EQ(rows[0][5].AsString(), "L3/L1/L7");

  columns_ = {"MsgStatus", "MsgMonitor", "MsgRootLevel", "MsgSubLevels", "MsgRecipientID", "MsgRecipientName",
              "MsgReviserName"};
  rows = Rows("SELECT * FROM TelvarHistory");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].AsInteger(), kKindSolved | kStatusNotification);  // the full status
  EXPECT_EQ(rows[0][1].AsString(), "L3");
  EXPECT_EQ(rows[0][2].AsString(), "L1");
  // The part after the second slash, 300 characters long, is cut to 254, the same limit as the
  // event text.
  EXPECT_EQ(rows[0][3].AsString(), std::string(254, 's'));
  EXPECT_EQ(rows[0][4].AsInteger(), 5);
  EXPECT_EQ(rows[0][5].AsString(), "Duty phone");
  EXPECT_EQ(rows[0][6].AsString(), std::string(64, 'r'));
}

// Every copy of message 12 shares the event time set here. Five writes for number 12 and two adds
// for number 13 go into one flush.
TEST_P(MessageStoreTest, QueuedWritesLandInQueueOrderAndLeaveTheLatestState) {
  // An add, its history row, and an update queued in the same cycle, then a
  // second add of the same number that replaces the row.
  TTelvarMessage m = Message(12);
  m.eventtime = Now(clock_);
  store_->QueueAddMessage(m);
  store_->QueueHistoryRecord(m);
  TTelvarMessage sent = m;
  sent.status = kStatusDispatchedNotification;
  sent.recipientid = 3;
  store_->QueueHistoryRecord(sent);
  TTelvarMessage dispatched = m;
  dispatched.status = kKindDispatched;
  dispatched.reviser = "Anna";
  store_->QueueUpdateMessage(dispatched);
  TTelvarMessage other = Message(13);
  store_->QueueAddMessage(other);
  other.eventtext = "replaced";
  store_->QueueAddMessage(other);
  store_->FlushQueue();
  ASSERT_TRUE(store_->Pending().empty()) << store_->GetLastError();

  columns_ = {"MsgSequenceNumber", "MsgStatus", "MsgReviserName", "MsgEventText"};
  auto rows = Rows("SELECT * FROM TelvarMessages ORDER BY MsgSequenceNumber");
  ASSERT_EQ(rows.size(), 2u);
  // The update was queued after the add, so the row shows the dispatched state and its reviser.
  EXPECT_EQ(rows[0][1].AsInteger(), kKindDispatched);
  EXPECT_EQ(rows[0][2].AsString(), "Anna");
  // The second add of number 13 leaves one row, holding the later text.
  EXPECT_EQ(rows[1][3].AsString(), "replaced");

  // The update brings the message's own history row along, not the dispatch row.
  columns_ = {"MsgStatus", "MsgReviserName"};
  rows = Rows("SELECT * FROM TelvarHistory ORDER BY MsgStatus");
  // There are two history rows, not three. No row is left with the new status that the first
  // history record carried; the one that remains carries the update's status and reviser.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].AsInteger(), kKindDispatched);
  EXPECT_EQ(rows[0][1].AsString(), "Anna");
  EXPECT_EQ(rows[1][0].AsInteger(), kStatusDispatchedNotification);
}

TEST_P(MessageStoreTest, AQueueLongerThanOneTransactionIsWrittenInFull) {
  // Twice the batch size plus one needs at least three transactions.
  const int count = static_cast<int>(2 * TMessageDatabase::kBatchSize + 1);
  for (int n = 1; n <= count; ++n) store_->QueueHistoryRecord(Message(n));
  // A pass may stop early when it runs past the deadline; the rest follows.
  for (int pass = 0; pass < 10 && !store_->Pending().empty(); ++pass) store_->FlushQueue();
  EXPECT_TRUE(store_->Pending().empty()) << store_->GetLastError();
  columns_ = {"MsgSequenceNumber"};
  auto rows = Rows("SELECT * FROM TelvarHistory ORDER BY MsgSequenceNumber");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(count));
  // The last sequence number matching count shows that the final, partial batch was written as
  // well.
  EXPECT_EQ(rows.back()[0].AsInteger(), count);
}

TEST_P(MessageStoreTest, ARefusedRecordBacksOffIsDroppedAfterSixRefusalsAndBlocksNothing) {
  struct Case {
    const char* name;
    TStoreOperation operation;
    const char* dropped_table;
    const char* error;
  };
  const Case cases[] = {
      {"history", TStoreOperation::kHistoryRecord, "TelvarHistory", "Error: Saving log message failed. : "},
      {"add", TStoreOperation::kAddMessage, "TelvarMessages", "Error: Adding message failed. : "},
      {"update", TStoreOperation::kUpdateMessage, "TelvarMessages", "Error: Updating message failed. : "},
  };
  // Each case uses two new numbers, 101 to 106, so rows from one case cannot match the next case.
  int number = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Execute(std::string("DROP TABLE ") + c.dropped_table);
    const bool history_dropped = c.operation == TStoreOperation::kHistoryRecord;
    TTelvarMessage refused = Message(++number);
    if (c.operation == TStoreOperation::kHistoryRecord) store_->QueueHistoryRecord(refused);
    if (c.operation == TStoreOperation::kAddMessage) store_->QueueAddMessage(refused);
    if (c.operation == TStoreOperation::kUpdateMessage) store_->QueueUpdateMessage(refused);
    // A record of the table that is still there, queued behind the refused one.
    TTelvarMessage healthy = Message(++number);
    if (history_dropped)
      store_->QueueAddMessage(healthy);
    else
      store_->QueueHistoryRecord(healthy);

    // Refusals 1 to 6 come after back-offs of 1, 4, 15, 60 and 300 s; never sooner.
    const int backoff[] = {1, 4, 15, 60, 300};
    store_->FlushQueue();
    // The healthy record queued behind the refused one is written in the very first flush; only
    // the refused record stays pending.
    ASSERT_EQ(store_->Pending().size(), 1u) << "the healthy record was not written";
    EXPECT_THAT(store_->GetLastError(), HasSubstr(c.error));
    // Worked example for refusal 1: attempts is 1. After 0.5 s there is no retry. After 1.1 s in
    // total the record is retried, refused again, and attempts becomes 2. The fifth loop step
    // brings the sixth refusal, which drops the record.
    for (int refusal = 1; refusal <= 5; ++refusal) {
      EXPECT_EQ(store_->Pending()[0].attempts, refusal);
      clock_.Advance(seconds(backoff[refusal - 1]) - milliseconds(500));
      store_->FlushQueue();
      EXPECT_EQ(store_->Pending()[0].attempts, refusal) << "retried before its back-off ended";
      clock_.Advance(milliseconds(600));
      store_->FlushQueue();
    }
    EXPECT_TRUE(store_->Pending().empty()) << "still queued after six refusals";
    // The dropped table must exist again before it can be read, and both tables are emptied so
    // that the next case starts clean.
    RecreateTables();
    columns_ = {"MsgSequenceNumber"};
    EXPECT_EQ(Rows(history_dropped ? "SELECT * FROM TelvarMessages" : "SELECT * FROM TelvarHistory").size(), 1u);
    Execute("DELETE FROM TelvarMessages");
    Execute("DELETE FROM TelvarHistory");
  }
}

// Worked timing: the first flush fails and the retry is due after 1 s. At 1.1 s it fails again,
// attempts is 2, and the retry is due at 5.1 s. At 4.1 s nothing happens; at 5.2 s the record is
// written.
TEST_P(MessageStoreTest, AHistoryRowRefusedTwiceIsWrittenOnceAfterItsBackOff) {
  Execute("DROP TABLE TelvarHistory");
  store_->QueueHistoryRecord(Message(5));
  store_->FlushQueue();
  clock_.Advance(milliseconds(1100));
  store_->FlushQueue();
  ASSERT_EQ(store_->Pending().size(), 1u);
  EXPECT_EQ(store_->Pending()[0].attempts, 2);
  RecreateTables();
  clock_.Advance(seconds(3));  // 3.0 s of the 4 s back-off
  store_->FlushQueue();
  EXPECT_EQ(store_->Pending().size(), 1u);
  clock_.Advance(milliseconds(1100));
  store_->FlushQueue();
  EXPECT_TRUE(store_->Pending().empty()) << store_->GetLastError();
  // One more flush with nothing pending, so that the count of 1 shows the record was not written
  // twice.
  store_->FlushQueue();
  columns_ = {"MsgSequenceNumber"};
  EXPECT_EQ(Rows("SELECT * FROM TelvarHistory").size(), 1u);
}

// Times here are in days. Messages 1 and 3, closed and eight days old, are purged, which leaves
// 156 of the 158 rows.
TEST_P(MessageStoreTest, StartUpPurgesOldClosedMessagesAndReintroducesTheRest) {
  const TDateTime now = Now(clock_);
  int number = 0;
  auto add = [&](int type, int status, double days_ago) {
    TTelvarMessage m = Message(++number, type, status);
    m.eventtime = now - days_ago;
    m.msgtime = m.eventtime;
    m.reviserid = number;
    m.reviser = "R" + std::to_string(number);
    ASSERT_TRUE(store_->AddMessage(m)) << store_->GetLastError();
  };
  add(kTypeError, kKindSolved, 8);       // 1: purged
  add(kTypeError, kKindSolved, 6);       // 2: kept among hints and solved
  add(kTypeWarning, kKindCancelled, 8);  // 3: purged
  add(kTypeWarning, kKindCancelled, 1);  // 4: kept in the table, not reintroduced
  add(kTypeError, kKindDispatched, 30);  // 5: open, old: reintroduced
  add(kTypeWarning, kStatusNew, 2);      // 6
  add(kTypeError, kKindRejected, 3);     // 7
  add(kTypeError, kKindActionTaken, 4);  // 8
  // 150 hints, all older than the solved message 2 and newest last: 9..158.
  for (int i = 0; i < 150; ++i) add(kTypeHint, kStatusNew, 6.5 - i / 1000.0);

  // The entry placed here beforehand does not appear in the expected list, so loading replaces
  // what the list held.
  std::vector<TTelvarMessage> list{Message(999)};
  ASSERT_TRUE(store_->LoadOpenMessages(list)) << store_->GetLastError();
  std::vector<int> numbers;
  for (const auto& m : list) numbers.push_back(m.sequencenumber);
  // The newest 100 hints and solved messages in ascending event time, then
  // the open errors and warnings in ascending event time.
  std::vector<int> expected;
  // Hints and solved messages make 151 together; the newest 100 are message 2 and hints 60 to 158,
  // which is 99 hints. In ascending event time the hints come first and message 2, the newest,
  // comes last. The open ones follow: 5 (30 days old), 8 (4), 7 (3), 6 (2). Message 4 is cancelled
  // and does not appear.
  for (int n = 60; n <= 158; ++n) expected.push_back(n);
  for (int n : {2, 5, 8, 7, 6}) expected.push_back(n);
  EXPECT_EQ(numbers, expected);

  const TTelvarMessage& open = list.back();
  EXPECT_EQ(open.type, kTypeWarning);
  EXPECT_EQ(open.status, kStatusNew);
  EXPECT_EQ(open.origincode, "L3/T1");
  EXPECT_EQ(open.reviser, "R6");
  EXPECT_EQ(open.reviserid, 6);
  EXPECT_EQ(open.revisetime, open.eventtime);
  // The event time read back is truncated to whole seconds, and the revise time is set equal to
  // it.
  EXPECT_DOUBLE_EQ(open.eventtime, TruncateToSeconds(now - 2));

  columns_ = {"MsgSequenceNumber"};
  EXPECT_EQ(Rows("SELECT * FROM TelvarMessages").size(), 156u);
}

// The SQL is chosen by backend so that each one stores a time its own type allows but the calendar
// does not.
TEST_P(MessageStoreTest, StoredTimesOutsideTheCalendarAreReadBackAsNow) {
  const TDateTime now = Now(clock_);
  TTelvarMessage m = Message(5);
  ASSERT_TRUE(store_->AddMessage(m)) << store_->GetLastError();
  // What another program may leave in a row: SQLite keeps any number,
  // PostgreSQL any timestamp back to 4713 BC.
  Execute(GetParam() == testing::Backend::kSQLite
              ? "UPDATE TelvarMessages SET MsgTime=-1e300, MsgEventTime=1e300"
              : "UPDATE TelvarMessages SET MsgTime='0200-01-01 00:00:00', MsgEventTime='0200-01-01 00:00:00'");
  std::vector<TTelvarMessage> list;
  ASSERT_TRUE(store_->LoadOpenMessages(list)) << store_->GetLastError();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].msgtime, now);
  EXPECT_EQ(list[0].eventtime, now);
}

// Only rows for message 8 newer than one hour count: a delivery, a notification with a recipient,
// and a reply with a reviser. Rows without the recipient or reviser they need, the message's own
// row, older rows and other messages are left out.
TEST_P(MessageStoreTest, DispatchHistoryKeepsDeliveriesAndRepliesOfOneMessage) {
  const TDateTime now = Now(clock_);
  struct Row {
    int number, status, recipient, reviser;
    double minutes_ago;
    bool returned;
  };
  const Row rows[] = {
      {8, kStatusDispatchedNotification, 3, 0, 10, true},        // a delivery
      {8, kStatusNotification + kKindSolved, 4, 0, 9, true},     // a notification
      {8, kStatusReply + kKindActionTaken, 0, 2, 8, true},       // a reply by a reviser
      {8, kStatusNotification + kKindActionTaken, 0, 0, 7, false},  // status 17 without a recipient
      {8, kStatusReply + kKindRejected, 6, 0, 6, false},         // a reply without a reviser
      {8, kStatusNew, 3, 0, 5, false},                           // the message itself
      {8, kStatusDispatchedNotification, 3, 0, 120, false},      // before `since`
      {9, kStatusDispatchedNotification, 3, 0, 4, false},        // another message
  };
  for (const Row& r : rows) {
    TTelvarMessage m = Message(r.number, kTypeError, r.status);
    // Minutes are turned into days, 1440 to a day.
    m.eventtime = now - r.minutes_ago / 1440;
    m.msgtime = m.eventtime;
    m.recipientid = r.recipient;
    m.recipient = "Phone " + std::to_string(r.recipient);
    m.reviserid = r.reviser;
    m.reviser = "Op " + std::to_string(r.reviser);
    ASSERT_TRUE(store_->WriteHistoryRecord(m)) << store_->GetLastError();
  }
  std::vector<TTelvarMessage> list;
  // The cutoff is one hour back, so the 120-minute delivery is excluded.
  ASSERT_TRUE(store_->LoadDispatchHistory(8, now - 1.0 / 24, list)) << store_->GetLastError();
  std::vector<int> statuses;
  for (const auto& m : list) statuses.push_back(m.status);
  EXPECT_THAT(statuses, ElementsAre(kStatusDispatchedNotification, kStatusNotification + kKindSolved,
                                    kStatusReply + kKindActionTaken));
  EXPECT_EQ(list[0].sequencenumber, 8);
  EXPECT_EQ(list[0].recipientid, 3);
  EXPECT_EQ(list[0].recipient, "Phone 3");
  EXPECT_EQ(list[2].reviserid, 2);
  EXPECT_EQ(list[2].reviser, "Op 2");
}

// Each failing direct call returns false with its own error text and leaves the store
// disconnected; a later call on a fresh connection succeeds because opening it creates the missing
// table.
TEST_P(MessageStoreTest, DirectWritesFailWithTheirTextsAndTheNextOneReconnects) {
  Execute("DROP TABLE TelvarMessages");
  EXPECT_FALSE(store_->AddMessage(Message(1)));
  EXPECT_THAT(store_->GetLastError(), HasSubstr("Error: Adding message failed. : "));
  EXPECT_FALSE(store_->Connected());
  // Reconnecting recreates the table.
  EXPECT_TRUE(store_->AddMessage(Message(1))) << store_->GetLastError();
  Execute("DROP TABLE TelvarHistory");
  // The update fails with the history table dropped, so an update also needs that table.
  EXPECT_FALSE(store_->UpdateMessage(Message(1)));
  EXPECT_THAT(store_->GetLastError(), HasSubstr("Error: Updating message failed. : "));
  EXPECT_FALSE(store_->WriteHistoryRecord(Message(1)));
  EXPECT_THAT(store_->GetLastError(), HasSubstr("Error: Saving log message failed. : "));
  EXPECT_TRUE(store_->WriteHistoryRecord(Message(1))) << store_->GetLastError();
}

// TEST_P tests run only once the suite is instantiated; GetParam() in the tests reads the backend
// it supplies.
TELVAR_BOTH_BACKENDS(MessageStoreTest);

}  // namespace
}  // namespace telvar
