/*
 * Tests the intake journal at two levels: the format functions (payload encoding, framing,
 * ScanJournal over hand-built bytes, the IntakeSync setting) and a TIntakeJournal opened over a
 * temporary folder. The fixture opens journals with a reporter that collects every text into
 * reports_, appends through Reserve then Write, and lists segment files in name order. Most
 * journal tests close a journal by letting it leave its scope and open a new one on the same
 * folder, so they check what survives on disk: recovered positions, numbers and texts, damage
 * reports, segment counts and live bytes.
 */
#include "engine/intake/intake_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The same fixed record for every test, so two frames of one text and position have the same bytes
// and the same size.
TTelvarMessage Alarm(const std::string& text) {
  TTelvarMessage record(46000.25);
  record.origincode = "NATIVE/PUMPS";
  record.tagnumber = 12;
  record.eventtext = text;
  record.reviser = "op";
  return record;
}

std::string Frame(std::uint64_t position, const std::string& text) {
  // The number is the position plus 100, so a test can tell the two apart: position 2 is written
  // with number 102.
  return FrameJournalRecord(position, static_cast<int>(position) + 100, EncodeJournalPayload(Alarm(text)));
}

std::vector<std::uint64_t> Positions(const std::vector<TJournalRecord>& records) {
  std::vector<std::uint64_t> positions;
  for (const auto& record : records) positions.push_back(record.position);
  return positions;
}

TEST(IntakeJournalFormat, APayloadKeepsEveryFieldOfTheRecord) {
  // Built with an explicit length of 24 so the embedded NUL is kept; a terminated literal would
  // stop at it.
  TTelvarMessage record = Alarm(std::string("text with \0 and \xff bytes", 24));
  record.msgtime = 46001.123456789;
  record.status = kStatusNotification + kKindSolved;
  record.sequencenumber = 4711;
  record.recipient = "R7";
  record.recipientid = 7;
  record.actuatorvalue = -3;
  TTelvarMessage back;
  ASSERT_TRUE(DecodeJournalPayload(EncodeJournalPayload(record), back));
  EXPECT_EQ(ToPipeText(back), ToPipeText(record));
  EXPECT_EQ(back.eventtext, record.eventtext);
  EXPECT_EQ(back.msgtime, record.msgtime);
  // One trailing byte, or a cut to 30 bytes, must make decoding fail: a payload counts only when
  // it is exactly one record.
  std::string longer = EncodeJournalPayload(record) + "x";
  EXPECT_FALSE(DecodeJournalPayload(longer, back));
  EXPECT_FALSE(DecodeJournalPayload(EncodeJournalPayload(record).substr(0, 30), back));
}

// What a scan keeps and reports for one kind of damage each.
TEST(IntakeJournalSetting, OnlyZeroOrNoValueLeavesTheJournalUnsynced) {
  // value: the setting as read, or none; sync: the expected result; warned: whether a warning text
  // is expected.
  struct Case {
    std::optional<std::string> value;
    bool sync;
    bool warned;
  };
  // An empty value and " 1" are neither "0", "1" nor missing, so they sync and warn.
  for (const Case& c : std::vector<Case>{{std::nullopt, false, false},
                                         {"0", false, false},
                                         {"1", true, false},
                                         {"yes", true, true},
                                         {"", true, true},
                                         {" 1", true, true}}) {
    std::string warning;
    EXPECT_EQ(IntakeSyncFromSetting(c.value, warning), c.sync) << c.value.value_or("(none)");
    EXPECT_EQ(!warning.empty(), c.warned) << c.value.value_or("(none)");
  }
}

TEST(IntakeJournalFormat, DamageIsReportedAndTheRecordsAroundItAreKept) {
  const std::string a = Frame(1, "first"), b = Frame(2, "second"), c = Frame(3, "third");
  std::string bad_checksum = b;
  // The header is 24 bytes, so this flips the fourth payload byte, which the checksum covers while
  // the layout stays intact.
  bad_checksum[kJournalFrameHeader + 3] ^= 0x40;  // a payload byte
  std::string bad_length = b;
  // Bytes 8 to 11 are the little-endian length; setting its third byte to 0x7f makes it at least
  // 0x7f0000 (8,323,072), far above kMaxJournalPayload (1,048,576).
  bad_length[8] = '\x7f', bad_length[10] = '\x7f';
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::uint64_t> kept;
    std::vector<std::string> reasons;
  };
  // With no frame after the damage the reason has no "(resumed after it)", as the last two cases
  // show.
  const std::vector<Case> cases = {
      {"intact", a + b + c, {1, 2, 3}, {}},
      {"empty", "", {}, {}},
      {"torn inside the header", a + b + c.substr(0, 10), {1, 2}, {"torn frame at the end"}},
      {"torn inside the payload", a + b + c.substr(0, c.size() - 1), {1, 2}, {"torn frame at the end"}},
      {"bad checksum in the middle", a + bad_checksum + c, {1, 3}, {"bad checksum (resumed after it)"}},
      {"length out of range", a + bad_length + c, {1, 3}, {"frame length out of range (resumed after it)"}},
      {"zeros after a crash", a + std::string(40, '\0') + b, {1, 2}, {"no frame marker (resumed after it)"}},
      {"garbage at the end", a + std::string(30, 'g'), {1}, {"no frame marker"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const TJournalScan scan = ScanJournal(test.bytes);
    EXPECT_EQ(Positions(scan.records), test.kept);
    std::vector<std::string> reasons;
    std::uint64_t skipped = 0;
    for (const auto& damage : scan.damage) reasons.push_back(damage.reason), skipped += damage.bytes;
    EXPECT_EQ(reasons, test.reasons);
    std::uint64_t kept_bytes = 0;
    for (const auto& record : scan.records) {
      // Kept frames are rebuilt with Frame from their position and text, which gives the original
      // bytes because Alarm and the number rule are fixed.
      kept_bytes += Frame(record.position, record.record.eventtext).size();
    }
    EXPECT_EQ(kept_bytes + skipped, test.bytes.size()) << "every byte is either a record or reported";
  }
}

class IntakeJournalTest : public ::testing::Test {
 protected:
  TIntakeJournalSettings Settings() const {
    TIntakeJournalSettings settings;
    // The folder does not exist yet; Open creates it.
    settings.folder = home_.path() / "intake";
    return settings;
  }
  std::unique_ptr<TIntakeJournal> Open(TIntakeJournalSettings settings) {
    std::string error;
    auto journal = TIntakeJournal::Open(settings, [this](std::string_view text) { reports_.emplace_back(text); },
                                        error);
    EXPECT_NE(journal, nullptr) << error;
    return journal;
  }
  // Reserve then Write, as an acceptor does, but without HasRoom or any lock around Reserve.
  std::uint64_t Append(TIntakeJournal& journal, const std::string& text) {
    const std::string payload = EncodeJournalPayload(Alarm(text));
    const std::uint64_t position = journal.Reserve(payload.size());
    EXPECT_TRUE(journal.Write(position, static_cast<int>(position) + 100, payload));
    return position;
  }
  std::vector<std::filesystem::path> Segments() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(home_.path() / "intake")) files.push_back(entry.path());
    // Names start with the first position as 16 hex digits, so name order is position order and
    // back() is the newest segment.
    std::sort(files.begin(), files.end());
    return files;
  }

  testing::TempDir home_;
  std::vector<std::string> reports_;
};

TEST_F(IntakeJournalTest, RecordsComeBackInOrderAfterARestartAndPositionsGoOn) {
  {
    auto journal = Open(Settings());
    EXPECT_TRUE(journal->TakeRecovered().empty());
    for (const char* text : {"one", "two", "three"}) Append(*journal, text);
  }
  auto journal = Open(Settings());
  const std::vector<TJournalRecord> records = journal->TakeRecovered();
  ASSERT_THAT(Positions(records), ElementsAre(1, 2, 3));
  EXPECT_EQ(records[1].record.eventtext, "two");
  EXPECT_EQ(records[1].number, 102);
  // Three records were recovered, so the next position is 4: positions go on across restarts.
  EXPECT_EQ(journal->Reserve(10), 4u);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(IntakeJournalTest, ATornLastRecordIsReportedAndTheRecordsBeforeItAreKept) {
  {
    auto journal = Open(Settings());
    Append(*journal, "kept 1");
    Append(*journal, "kept 2");
  }
  {
    // A crash in the middle of the third write.
    std::ofstream(Segments().back(), std::ios::app | std::ios::binary) << Frame(3, "torn").substr(0, 29);
  }
  auto journal = Open(Settings());
  EXPECT_THAT(Positions(journal->TakeRecovered()), ElementsAre(1, 2));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_THAT(reports_[0], HasSubstr("torn frame at the end"));
  // Appends go to a new segment, not behind the torn bytes.
  Append(*journal, "after");
  journal.reset();
  reports_.clear();
  journal = Open(Settings());
  EXPECT_THAT(Positions(journal->TakeRecovered()), ElementsAre(1, 2, 3));
}

TEST_F(IntakeJournalTest, SettlingDropsWhatTheDatabaseHoldsAndKeepsTheRest) {
  TIntakeJournalSettings settings = Settings();
  settings.rotate_bytes = 1;  // every settle closes the open segment
  {
    auto journal = Open(settings);
    Append(*journal, "a");
    Append(*journal, "b");
    // After this, "a" and "b" sit in the first segment and "c" goes to a second one.
    journal->Settle(0);  // nothing held yet: rotates
    Append(*journal, "c");
    // This settle also opens a third, still empty segment, hence the count of 3.
    journal->Settle(1);  // "a" held, "b" not: the first segment stays
    EXPECT_EQ(journal->SegmentCount(), 3u);
    // Everything in the first segment is held now, so it is removed; the second (holding "c") and
    // the empty open one remain.
    journal->Settle(2);
    EXPECT_EQ(journal->SegmentCount(), 2u);
  }
  {
    auto journal = Open(settings);
    EXPECT_THAT(Positions(journal->TakeRecovered()), ElementsAre(3));
    journal->Settle(3);  // everything held: all segments go, the open one is emptied
    EXPECT_EQ(journal->SegmentCount(), 1u);
    EXPECT_EQ(journal->LiveBytes(), 0u);
  }
  auto journal = Open(settings);
  EXPECT_TRUE(journal->TakeRecovered().empty());
}

TEST_F(IntakeJournalTest, AtItsBoundTheJournalRefusesRoomUntilTheStoreCatchesUp) {
  TIntakeJournalSettings settings = Settings();
  const std::size_t frame = Frame(1, "x").size();
  // Every "x" frame has the same size, so exactly three fit before the bound.
  settings.max_bytes = 3 * frame;
  auto journal = Open(settings);
  std::uint64_t last = 0;
  int taken = 0;
  while (journal->HasRoom() && taken < 10) last = Append(*journal, "x"), ++taken;
  EXPECT_EQ(taken, 3);
  EXPECT_FALSE(journal->HasRoom());
  ASSERT_EQ(reports_.size(), 1u) << "reported once";
  EXPECT_THAT(reports_[0], HasSubstr("refused"));
  // Settling up to the last position makes all three held, so live bytes fall to 0 and room
  // returns.
  journal->Settle(last);
  EXPECT_TRUE(journal->HasRoom());
  EXPECT_EQ(journal->LiveBytes(), 0u);
}

TEST_F(IntakeJournalTest, WithSyncConcurrentWritersAllLandWhole) {
  TIntakeJournalSettings settings = Settings();
  settings.sync = true;
  constexpr int kThreads = 4, kEach = 50;
  {
    auto journal = Open(settings);
    // Declared after the journal, so the threads are joined before the journal is destroyed.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) Append(*journal, std::string(100, 'a' + i % 26));
      });
    }
  }
  auto journal = Open(settings);
  const std::vector<TJournalRecord> records = journal->TakeRecovered();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kEach));
  // TakeRecovered returns position order, so the 200 positions must run 1 to 200 without a gap,
  // whatever order the writes landed in.
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].position, i + 1);
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
}  // namespace telvar
