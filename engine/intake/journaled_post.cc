#include "engine/intake/journaled_post.h"

#include <cmath>

#include "core/database/sql.h"
#include "core/datetime.h"
#include "engine/dispatched_messages.h"

namespace telvar {

namespace {

// The store keeps origin codes cut to this many characters and times to the second.
constexpr std::size_t kStoredOriginCharacters = 254;

bool SameSecond(TDateTime a, TDateTime b) { return std::fabs(TruncateToSeconds(a) - TruncateToSeconds(b)) < 0.5 / 86400; }

bool SameMessage(const TTelvarMessage& held, const TTelvarMessage& record) {
  return SameSecond(held.eventtime, record.eventtime) &&
         (held.origincode == record.origincode ||
          held.origincode == CutToCharacters(record.origincode, kStoredOriginCharacters));
}

bool Journaled(const TTelvarMessage& record) { return record.IsValid() && record.type != kTypeHeartbeat; }

}  // namespace

bool PostAndJournal(TDispatchList& list, const TDispatchEnvironment& environment, TTelvarMessage& record) {
  TIntakeJournal* journal = environment.intake_journal;
  if (journal == nullptr || !Journaled(record)) return TDispatchedMessages(list, environment).Post(record);
  // Encoded before the lock, and before Post fills in the number and times.
  const std::string payload = EncodeJournalPayload(record);
  std::uint64_t position;
  {
    TDispatchedMessages view(list, environment);
    view.Lock();
    if (!journal->HasRoom()) return false;
    if (!view.Post(record)) return false;
    position = journal->Reserve(payload.size());
  }
  // A failed write is reported by the journal; the record is in the list
  // already and goes to the database as before, and the journal refuses the
  // next records until it can write again.
  journal->Write(position, record.sequencenumber, payload);
  return true;
}

TReplayCounts ReplayJournal(std::vector<TJournalRecord> records, TDispatchList& list,
                            const TDispatchEnvironment& environment, const TDatabaseHolds& holds) {
  TReplayCounts counts;
  for (TJournalRecord& entry : records) {
    TTelvarMessage& record = entry.record;
    const bool new_message = record.status == kStatusNew && entry.number > 0;
    bool held = false;
    {
      TDispatchedMessages view(list, environment);
      view.Lock();
      if (new_message) {
        const TDispatchMessage* message = view.FindBySequence(entry.number);
        held = message != nullptr && SameMessage(*message, record);
      } else if (record.status & kStatusNotification) {
        const TDispatchMessage* message = view.FindMessage(record);
        held = message != nullptr && StatusKind(message->status) == record.status - kStatusNotification &&
               SameSecond(message->msgtime, record.msgtime);
      }
    }
    if (!held && new_message && holds) {
      TTelvarMessage numbered = record;
      numbered.sequencenumber = entry.number;
      held = holds(numbered).value_or(false);
    }
    if (held) {
      ++counts.held;
      continue;
    }
    TDispatchedMessages(list, environment).PostRecovered(record, entry.number);
    ++counts.replayed;
  }
  return counts;
}

}  // namespace telvar
