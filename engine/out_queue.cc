/*
 * Gives one thread a guard over one TMessageQueue. locked_ records whether this guard holds
 * queue_.lock, so Lock and Unlock may be repeated and the destructor releases only what was taken.
 * Add and FreeAll either run under the held lock or take it for the one call. The other accessors
 * throw unless the lock is held. Any closed or hint record sets may_hold_closed, which is cleared
 * only when the queue is emptied.
 */
#include "engine/out_queue.h"

#include <stdexcept>
#include <string>

namespace telvar {

bool IsClosedOrHint(const TTelvarMessage& record) {
  const int kind = StatusKind(record.status);
  return record.type == kTypeHint || kind == kKindSolved || kind == kKindCancelled;
}

// Lock and Unlock keep the lock's state in locked_, which the analysis cannot
// follow; their annotations tell callers what they do.
void TOutQueue::Lock() NO_THREAD_SAFETY_ANALYSIS {
  if (locked_) return;
  queue_.lock.lock();
  locked_ = true;
}

void TOutQueue::Unlock() NO_THREAD_SAFETY_ANALYSIS {
  if (!locked_) return;
  locked_ = false;
  queue_.lock.unlock();
}

void TOutQueue::CheckLocked(const char* what) const {
  if (!locked_) throw std::logic_error(std::string("TOutQueue::") + what + " without the queue's lock");
}

void TOutQueue::Add(TSharedRecord record) {
  const bool closed = IsClosedOrHint(*record);
  if (locked_) {
    // With locked_ true this passes; it also tells clang's analysis that the lock is held for the
    // push.
    CheckLocked("Add");
    queue_.records.push_back(std::move(record));
    // Removing records never clears this flag, so it can stay true after the closed records are
    // gone.
    if (closed) queue_.may_hold_closed = true;
    return;
  }
  TMutexLock lock(queue_.lock);
  queue_.records.push_back(std::move(record));
  if (closed) queue_.may_hold_closed = true;
}

void TOutQueue::Add(const TCommunicationMessage& record) { Add(ShareRecord(record, Now(clock_))); }

void TOutQueue::Add(const TTelvarMessage& record) { Add(ShareRecord(record, Now(clock_))); }

const TCommunicationMessage* TOutQueue::First() {
  CheckLocked("First");
  return queue_.records.empty() ? nullptr : queue_.records.front().get();
}

void TOutQueue::RemoveFirst() {
  CheckLocked("RemoveFirst");
  // On an empty queue RemoveFirst does nothing rather than failing.
  if (!queue_.records.empty()) queue_.records.pop_front();
}

void TOutQueue::FreeAll() {
  if (locked_) {
    CheckLocked("FreeAll");
    queue_.records.clear();
    queue_.may_hold_closed = false;
    return;
  }
  TMutexLock lock(queue_.lock);
  queue_.records.clear();
  queue_.may_hold_closed = false;
}

std::deque<TSharedRecord>& TOutQueue::Records() {
  CheckLocked("Records");
  return queue_.records;
}

}  // namespace telvar
