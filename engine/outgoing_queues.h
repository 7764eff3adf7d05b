#pragma once
// TOutgoingQueues: the records the dispatch logic queues for the drivers,
// one queue per driver, and the queue through which the driver threads hand
// back what they delivered.
//
// A driver thread takes its own queue whole (one swap), never walks the
// records of other drivers, and never puts a record back: what it delivered
// goes to the delivered queue, which the dispatcher drains in delivery order.
// The dispatcher learns which drivers got records since it last looked
// without walking any queue. Records are shared and immutable
// (engine/shared_record.h); a driver's attempts are counted by its thread.
//
// Threads: every call from any thread. Both locks are leaves, held for an
// append or a swap: the dispatch logic adds with the dispatch list's lock
// held; no lock is taken inside them.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "core/thread_annotations.h"
#include "engine/shared_record.h"

namespace telvar {

class TOutgoingQueues {
 public:
  TOutgoingQueues() = default;
  TOutgoingQueues(const TOutgoingQueues&) = delete;
  TOutgoingQueues& operator=(const TOutgoingQueues&) = delete;

  // Queues the record for the driver its driverid names.
  void Add(TSharedRecord record) EXCLUDES(lock_);
  // Moves every record queued for that driver, oldest first, to the end of
  // `into`.
  void Take(int driver_number, std::deque<TSharedRecord>& into) EXCLUDES(lock_);
  // The drivers that got records since the last call, each once, in the
  // order their first record came.
  std::vector<int> TakeDriversWithWork() EXCLUDES(lock_);
  // Records queued and not yet taken, over every driver.
  std::size_t Queued() const EXCLUDES(lock_);
  // Every record queued and not yet taken, in the order queued over all
  // drivers; the queues are left empty. For callers that stand in for the
  // driver threads (route previews, tests).
  std::vector<TSharedRecord> TakeAll() EXCLUDES(lock_);

  // A driver thread hands back a record it delivered.
  void Delivered(TSharedRecord record) EXCLUDES(delivered_lock_);
  // Every record handed back since the last call, in the order delivered.
  std::vector<TSharedRecord> TakeDelivered() EXCLUDES(delivered_lock_);

 private:
  struct TQueued {
    std::uint64_t order;  // over every driver, for TakeAll
    TSharedRecord record;
  };
  mutable TMutex lock_;
  std::map<int, std::deque<TQueued>> queues_ GUARDED_BY(lock_);  // by driver number
  std::uint64_t next_order_ GUARDED_BY(lock_) = 0;
  std::vector<int> with_work_ GUARDED_BY(lock_);
  TMutex delivered_lock_;
  std::vector<TSharedRecord> delivered_ GUARDED_BY(delivered_lock_);
};

}  // namespace telvar
