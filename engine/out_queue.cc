#include "engine/out_queue.h"

#include <stdexcept>

namespace telvar {

void TOutQueue::Lock() {
  if (locked_) return;
  queue_.lock.lock();
  locked_ = true;
}

void TOutQueue::Unlock() {
  if (!locked_) return;
  locked_ = false;
  queue_.lock.unlock();
}

void TOutQueue::Append(TCommunicationMessage&& copy) {
  bool was_locked = locked_;
  Lock();
  queue_.records.push_back(std::move(copy));
  if (!was_locked) Unlock();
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
  if (!locked_) throw std::logic_error("TOutQueue::First without the queue's lock");
  return queue_.records.empty() ? nullptr : &queue_.records.front();
}

void TOutQueue::RemoveFirst() {
  if (!locked_) throw std::logic_error("TOutQueue::RemoveFirst without the queue's lock");
  if (!queue_.records.empty()) queue_.records.pop_front();
}

void TOutQueue::FreeAll() {
  bool was_locked = locked_;
  Lock();
  queue_.records.clear();
  if (!was_locked) Unlock();
}

std::deque<TCommunicationMessage>& TOutQueue::Records() {
  if (!locked_) throw std::logic_error("TOutQueue::Records without the queue's lock");
  return queue_.records;
}

}  // namespace telvar
