#pragma once
// TOutQueue: the lock guard through which every thread reaches one record
// queue (an operator client's queue, or the master queue).
//
// A guard is used by one thread. Lock takes the queue's lock once and keeps
// it until Unlock or destruction; Add and FreeAll lock by themselves unless
// the guard already holds the lock; First, RemoveFirst and Records need the
// lock held. Lock order: a guard over an operator queue may be locked inside
// the client queue list's lock, never the other way round.
//
// For clang's analysis the guard is a scoped capability made unlocked: after
// Lock the queue's lock counts as held until Unlock or the end of the scope.
// The accessors that need the lock check at run time that this guard holds it.
#include <deque>

#include "core/message.h"
#include "engine/dispatch_types.h"
#include "engine/shared_record.h"
#include "platform/clock.h"

namespace telvar {

class SCOPED_CAPABILITY TOutQueue {
 public:
  TOutQueue(TMessageQueue& queue, const platform::Clock& clock) EXCLUDES(queue.lock)
      : queue_(queue), clock_(clock) {}
  ~TOutQueue() RELEASE() { Unlock(); }
  TOutQueue(const TOutQueue&) = delete;
  TOutQueue& operator=(const TOutQueue&) = delete;

  void Lock() ACQUIRE();
  void Unlock() RELEASE();
  bool IsLocked() const { return locked_; }

  // Appends the shared record itself: no copy.
  void Add(TSharedRecord record);
  // Appends a new shared copy of `record` (message fields, driver ID and
  // log-on-delivery flag; next attempt now, not handled, no retries).
  void Add(const TCommunicationMessage& record);
  // As above for a plain message record (driver ID 0, no log on delivery).
  void Add(const TTelvarMessage& record);
  // The first record, or null. Needs the lock.
  const TCommunicationMessage* First();
  // Frees the first record. Needs the lock.
  void RemoveFirst();
  // Frees every record.
  void FreeAll();
  // The records themselves, for walks that remove from the middle. Needs the lock.
  std::deque<TSharedRecord>& Records();

 private:
  // Throws std::logic_error unless this guard holds the lock.
  void CheckLocked(const char* what) const ASSERT_CAPABILITY(queue_.lock);

  TMessageQueue& queue_;
  const platform::Clock& clock_;
  bool locked_ = false;
};

// Whether the master queue's trim would take the record: a hint, or a
// solved or cancelled message (any status of that kind).
bool IsClosedOrHint(const TTelvarMessage& record);

}  // namespace telvar
