#pragma once
// Posting with the intake journal: the one way a record from outside (the
// local socket, the HTTP receiver, the local monitor, a driver) enters the
// dispatch list, and the replay of the journal at start.
//
// PostAndJournal: the record is posted as TDispatchedMessages::Post does;
// when the environment has a journal and the record is taken in, the record
// as received is written to the journal, with the sequence number it got,
// before this returns (and so before its sender is answered). The journal's
// bound is checked first: a full journal refuses the record like a full
// dispatch list. Heartbeats and records of no known type are not journaled:
// the store never records them. Takes the dispatch list's lock for the post
// and the position only; the write happens after it is released.
//
// ReplayJournal: at start, after the stored open messages are back and
// before any dispatching or intake, each journal record is posted again in
// order, unless the database holds it already:
// - a new message is held when the list (the reintroduced open messages) or
//   the database (asked through `holds`) has a message of its number with
//   its origin code and event time; a replayed new message keeps its number
//   when no message holds that number;
// - a notification is held when its message already has that status and
//   time (a notification for a message that is closed or gone does nothing).
// Replayed records are not written again: they are still in the journal.
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "engine/dispatch_ports.h"
#include "engine/intake/intake_journal.h"
#include "engine/shared_lists.h"

namespace telvar {

bool PostAndJournal(TDispatchList& list, const TDispatchEnvironment& environment, TTelvarMessage& record);

// Whether the database holds the message with the record's sequence number,
// origin code and event time; nothing when it cannot tell (it is down).
using TDatabaseHolds = std::function<std::optional<bool>(const TTelvarMessage& message)>;

struct TReplayCounts {
  std::size_t replayed = 0;  // posted again
  std::size_t held = 0;      // already in the database or the list
};

TReplayCounts ReplayJournal(std::vector<TJournalRecord> records, TDispatchList& list,
                            const TDispatchEnvironment& environment, const TDatabaseHolds& holds);

}  // namespace telvar
