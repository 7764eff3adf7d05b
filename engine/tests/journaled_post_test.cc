// Posting through the intake journal and its replay at start, on a real
// dispatch tree: what is journaled, what a full journal refuses, and which
// replayed records count as held by the database or the list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "engine/dispatched_messages.h"
#include "engine/intake/journaled_post.h"
#include "engine/tests/dispatch_fixture.h"

namespace telvar::testing {
namespace {

using ::testing::ElementsAre;

// A dispatch tree with a single monitor level "Plant" on driver D1 of module QX_FAKE; the
// configuration is kept in config_ so each test chooses when Load builds the tree.
class JournaledPost : public DispatchTest {
 protected:
  JournaledPost() {
    ConfigBuilder config;
    config.Driver("D1", "QX_FAKE");
    config.AddLevel("", {.name = "Plant", .driver_id = "D1"});
    config_ = config;
  }
  // A journal in the home's intake folder capped at max_bytes; on failure the test is marked
  // failed and the null journal is still returned.
  std::unique_ptr<TIntakeJournal> OpenJournal(std::uint64_t max_bytes = 1 << 20) {
    TIntakeJournalSettings settings;
    settings.folder = home_.path() / "intake";
    settings.max_bytes = max_bytes;
    std::string error;
    auto journal = TIntakeJournal::Open(settings, {}, error);
    EXPECT_NE(journal, nullptr) << error;
    return journal;
  }
  // Texts and numbers of what a reopened journal holds.
  std::vector<std::pair<std::string, int>> Journaled() {
    std::vector<std::pair<std::string, int>> found;
    // A second journal opened on the same folder recovers what the posts left in it, so this shows
    // what was journaled and under which number.
    for (const TJournalRecord& entry : OpenJournal()->TakeRecovered()) {
      found.emplace_back(entry.record.eventtext, entry.number);
    }
    return found;
  }
  TTelvarMessage Alarm(const std::string& text) {
    TTelvarMessage record = Record("L1");
    record.eventtext = text;
    return record;
  }
  ConfigBuilder config_;
};

TEST_F(JournaledPost, WhatIsTakenInIsJournaledWithItsNumberAndNothingElse) {
  {
    auto journal = OpenJournal();
    environment_.intake_journal = journal.get();
    TTelvarMessage early = Alarm("before the tree");
    EXPECT_FALSE(PostAndJournal(list_, environment_, early));  // refused: the engine is not initialised
    Load(config_);
    TTelvarMessage taken = Alarm("taken");
    // PostAndJournal numbers the record in place, and taken's number is needed for the
    // expectations below.
    ASSERT_TRUE(PostAndJournal(list_, environment_, taken));
    TTelvarMessage heartbeat = Record("APP", kTypeHeartbeat);
    heartbeat.eventtext = "heartbeat";
    EXPECT_TRUE(PostAndJournal(list_, environment_, heartbeat));
    TTelvarMessage solved = Record("L1", kTypeError, kStatusNotification + kKindSolved);
    solved.sequencenumber = taken.sequencenumber;
    solved.eventtext = "solved";
    EXPECT_TRUE(PostAndJournal(list_, environment_, solved));
    environment_.intake_journal = nullptr;
    // Only two entries: the post refused before Load and the heartbeat left nothing in the
    // journal, and the solved notification is filed under the number of the message it refers to.
    EXPECT_THAT(Journaled(), ElementsAre(std::pair<std::string, int>("taken", taken.sequencenumber),
                                         std::pair<std::string, int>("solved", taken.sequencenumber)));
  }
}

TEST_F(JournaledPost, AFullJournalRefusesLikeAFullList) {
  Load(config_);
  auto journal = OpenJournal(1);  // full after one record
  environment_.intake_journal = journal.get();
  TTelvarMessage first = Alarm("first"), second = Alarm("second");
  EXPECT_TRUE(PostAndJournal(list_, environment_, first));
  // The second post is refused because the journal is full, and the refusal leaves the list and
  // the record's number untouched.
  EXPECT_FALSE(PostAndJournal(list_, environment_, second));
  EXPECT_EQ(Find(second.sequencenumber), nullptr);
  EXPECT_EQ(second.sequencenumber, -1) << "a refused record is not numbered";
  // Settling everything reserved so far frees the journal, after which the same record is
  // accepted.
  journal->Settle(journal->LastReserved());
  EXPECT_TRUE(PostAndJournal(list_, environment_, second));
  environment_.intake_journal = nullptr;
}

TEST_F(JournaledPost, ReplayPostsWhatNeitherTheListNorTheDatabaseHoldsKeepingNumbers) {
  Load(config_);
  TTelvarMessage open = Alarm("open in the list");
  ASSERT_TRUE(Post(open));
  TTelvarMessage stored = Alarm("stored and closed");
  // Given 50 without being posted, so only the database callback below can claim it.
  stored.sequencenumber = 50;
  TTelvarMessage clash = Alarm("its number went to another");
  // An earlier event time makes clash a different message from open even though it is journaled
  // under open's number.
  clash.eventtime -= 1.0;

  TTelvarMessage action = Record("L1", kTypeError, kStatusNotification + kKindActionTaken);
  action.sequencenumber = open.sequencenumber;
  ASSERT_TRUE(Post(action));  // applied before the crash

  std::vector<TJournalRecord> journal;
  auto add = [&](const TTelvarMessage& record, int number) {
    TJournalRecord entry;
    entry.position = journal.size() + 1;
    entry.number = number;
    entry.record = record;
    // New records are journaled unnumbered; the number they were answered with travels in
    // entry.number.
    if (record.status == kStatusNew) entry.record.sequencenumber = -1;  // as received
    journal.push_back(entry);
  };
  add(open, open.sequencenumber);     // held: the list has it
  add(stored, 50);                    // held: the database has it
  add(Alarm("lost"), 60);             // replayed under 60
  add(clash, open.sequencenumber);    // replayed under a new number
  add(action, open.sequencenumber);   // held: the message shows it already
  std::vector<int> asked;
  // The callback stands for the database: it is asked only about entries the list does not hold
  // (50, 60, and clash under open's number) and claims only 50.
  const TReplayCounts counts = ReplayJournal(journal, list_, environment_, [&](const TTelvarMessage& message) {
    asked.push_back(message.sequencenumber);
    return std::optional<bool>(message.sequencenumber == 50);
  });
  // open, stored and action count as held, lost and clash as replayed: 3 and 2.
  EXPECT_EQ(counts.held, 3u);
  EXPECT_EQ(counts.replayed, 2u);
  EXPECT_THAT(asked, ElementsAre(50, 60, open.sequencenumber));
  ASSERT_NE(Find(60), nullptr);
  EXPECT_EQ(Find(60)->eventtext, "lost");
  std::set<std::string> texts;
  std::lock_guard lock(list_.lock);
  for (const auto& message : list_.messages) texts.insert(message->eventtext);
  // open, lost under 60, and clash under a new number.
  EXPECT_EQ(list_.messages.size(), 3u);
  EXPECT_TRUE(texts.contains("its number went to another"));
}

}  // namespace
}  // namespace telvar::testing
