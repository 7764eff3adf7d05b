#include "engine/out_queue.h"

#include <stdexcept>
#include <string>

namespace telvar {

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

void TOutQueue::Append(TCommunicationMessage&& copy) {
  if (locked_) {
    CheckLocked("Add");
    queue_.records.push_back(std::move(copy));
    return;
  }
  TMutexLock lock(queue_.lock);
  queue_.records.push_back(std::move(copy));
}

void TOutQueue::Add(const TCommunicationMessage& record) {
  TCommunicationMessage copy(clock_);  // next attempt now, not handled, no retries
  CopyMessage(record, copy);
  Append(std::move(copy));
}

void TOutQueue::Add(const TTelvarMessage& record) {
  TCommunicationMessage copy(clock_);
  CopyMessage(record, copy);
  Append(std::move(copy));
}

TCommunicationMessage* TOutQueue::First() {
  CheckLocked("First");
  return queue_.records.empty() ? nullptr : &queue_.records.front();
}

void TOutQueue::RemoveFirst() {
  CheckLocked("RemoveFirst");
  if (!queue_.records.empty()) queue_.records.pop_front();
}

void TOutQueue::FreeAll() {
  if (locked_) {
    CheckLocked("FreeAll");
    queue_.records.clear();
    return;
  }
  TMutexLock lock(queue_.lock);
  queue_.records.clear();
}

std::deque<TCommunicationMessage>& TOutQueue::Records() {
  CheckLocked("Records");
  return queue_.records;
}

}  // namespace telvar
