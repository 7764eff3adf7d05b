/*
 * Keeps records per driver in a map of deques under lock_, each record stamped with an order
 * number that rises across all drivers. with_work_ names the drivers whose queue went from empty
 * to non-empty, so the dispatcher learns them without scanning. Take swaps a driver's deque out
 * under the lock and moves the records after releasing it. Delivered records have their own lock
 * and vector, which TakeDelivered swaps out whole.
 */
#include "engine/outgoing_queues.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace telvar {

void TOutgoingQueues::Add(TSharedRecord record) {
  const int driver = record->driverid;
  TMutexLock lock(lock_);
  // operator[] creates an empty queue for a driver number seen for the first time.
  std::deque<TQueued>& queue = queues_[driver];
  // A queue that was empty may already be named when its records were taken
  // after the dispatcher looked; naming it twice would only wake it twice.
  if (queue.empty() && std::find(with_work_.begin(), with_work_.end(), driver) == with_work_.end()) {
    with_work_.push_back(driver);
  }
  queue.push_back({next_order_++, std::move(record)});
}

void TOutgoingQueues::Take(int driver_number, std::deque<TSharedRecord>& into) {
  std::deque<TQueued> taken;
  {
    TMutexLock lock(lock_);
    auto found = queues_.find(driver_number);
    if (found == queues_.end() || found->second.empty()) return;
    // The swap leaves the driver's entry empty but still in the map, so the next Add sees it empty
    // and names the driver again.
    taken.swap(found->second);
  }
  for (TQueued& queued : taken) into.push_back(std::move(queued.record));
}

std::vector<int> TOutgoingQueues::TakeDriversWithWork() {
  std::vector<int> drivers;
  TMutexLock lock(lock_);
  drivers.swap(with_work_);
  return drivers;
}

std::size_t TOutgoingQueues::Queued() const {
  TMutexLock lock(lock_);
  std::size_t count = 0;
  for (const auto& [driver, queue] : queues_) count += queue.size();
  return count;
}

std::vector<TSharedRecord> TOutgoingQueues::TakeAll() {
  std::vector<TQueued> queued;
  {
    TMutexLock lock(lock_);
    for (auto& [driver, queue] : queues_) {
      std::move(queue.begin(), queue.end(), std::back_inserter(queued));
      queue.clear();
    }
    with_work_.clear();
  }
  // Example: driver 2 queues order 0, then driver 1 queues order 1. The map yields driver 1 first,
  // and the sort restores order 0 first.
  std::sort(queued.begin(), queued.end(), [](const TQueued& a, const TQueued& b) { return a.order < b.order; });
  std::vector<TSharedRecord> all;
  all.reserve(queued.size());
  for (TQueued& entry : queued) all.push_back(std::move(entry.record));
  return all;
}

void TOutgoingQueues::Delivered(TSharedRecord record) {
  TMutexLock lock(delivered_lock_);
  delivered_.push_back(std::move(record));
}

std::vector<TSharedRecord> TOutgoingQueues::TakeDelivered() {
  std::vector<TSharedRecord> delivered;
  TMutexLock lock(delivered_lock_);
  delivered.swap(delivered_);
  return delivered;
}

}  // namespace telvar
