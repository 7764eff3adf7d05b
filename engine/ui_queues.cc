#include "engine/ui_queues.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "engine/out_queue.h"

namespace telvar {

TUIQueues::TUIQueues(TClientQueueList& list, const platform::Clock& clock) : list_(list), clock_(clock) {
  TRecursiveLock lock(list_.lock);
  MasterLocked();
}

// Lock and Unlock keep the lock's state in locked_, which the analysis cannot
// follow; their annotations tell callers what they do.
void TUIQueues::Lock() NO_THREAD_SAFETY_ANALYSIS {
  if (locked_) return;
  list_.lock.lock();
  locked_ = true;
}

void TUIQueues::Unlock() NO_THREAD_SAFETY_ANALYSIS {
  if (!locked_) return;
  locked_ = false;
  list_.lock.unlock();
}

TUIQueuesItem* TUIQueues::FindLocked(int process_number) {
  for (auto& item : list_.items) {
    if (item && item->process_number == process_number) return item.get();
  }
  return nullptr;
}

TUIQueuesItem& TUIQueues::MasterLocked() {
  if (TUIQueuesItem* master = FindLocked(0)) return *master;
  auto master = std::make_unique<TUIQueuesItem>();
  master->process_number = 0;
  master->last_access = Now(clock_);
  return *list_.items.emplace_back(std::move(master));
}

TUIQueues::ClientQueue TUIQueues::GetClientQueue(int process_number) {
  TRecursiveLock lock(list_.lock);
  TDateTime now = Now(clock_);
  if (TUIQueuesItem* item = FindLocked(process_number)) {
    item->last_access = now;
    return {&item->queue, false};
  }
  if (process_number > 0 && !MakeRoomLocked(now)) return {nullptr, false};
  auto item = std::make_unique<TUIQueuesItem>();
  item->process_number = process_number;
  item->last_access = now;
  if (process_number > 0) FillFromMasterLocked(*item, now);
  TUIQueuesItem& added = *list_.items.emplace_back(std::move(item));
  return {&added.queue, true};
}

bool TUIQueues::MakeRoomLocked(TDateTime now) {
  std::size_t clients = 0;
  auto oldest = list_.items.end();
  for (auto it = list_.items.begin(); it != list_.items.end(); ++it) {
    TUIQueuesItem* item = it->get();
    if (item == nullptr || item->process_number <= 0) continue;
    ++clients;
    // A queue handed out just now may not be locked by its caller yet.
    if (item->last_access >= now) continue;
    if (oldest == list_.items.end() || item->last_access < (*oldest)->last_access) oldest = it;
  }
  if (clients < kMaxClientQueues) return true;
  if (oldest == list_.items.end()) return false;
  {
    std::unique_lock in_use((*oldest)->queue.lock, std::try_to_lock);
    if (!in_use.owns_lock()) return false;  // a pipe request is reading it
  }
  list_.items.erase(oldest);
  return true;
}

void TUIQueues::FillFromMasterLocked(TUIQueuesItem& client, TDateTime now) {
  TUIQueuesItem* master = FindLocked(0);
  if (master == nullptr) return;
  TMutexLock master_lock(master->queue.lock);
  auto& records = master->queue.records;
  // From the last record to the first, so that every record of a number
  // found purgeable is dropped, including the older ones of that message.
  std::unordered_set<int> purged;
  for (std::size_t i = records.size(); i-- > 0;) {
    const TCommunicationMessage& record = *records[i];
    if (record.eventtime < now - kMasterQueuePurgeDays && IsClosedOrHint(record)) purged.insert(record.sequencenumber);
    if (purged.contains(record.sequencenumber)) records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Nobody else knows the new client yet; its lock costs nothing. The
  // records are shared, not copied.
  TMutexLock client_lock(client.queue.lock);
  client.queue.records.assign(records.begin(), records.end());
  client.queue.may_hold_closed = master->queue.may_hold_closed;
}

void TUIQueues::ShowLocked(const TSharedRecord& record) {
  TDateTime now = Now(clock_);
  for (std::size_t i = list_.items.size(); i-- > 0;) {
    TUIQueuesItem* item = list_.items[i].get();
    if (item == nullptr) {
      list_.items.erase(list_.items.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (item->process_number > 0 && item->last_access < now - kClientQueueExpiryDays) {
      list_.items.erase(list_.items.begin() + static_cast<std::ptrdiff_t>(i));  // the client has gone
      continue;
    }
    TOutQueue(item->queue, clock_).Add(record);
  }
}

void TUIQueues::ShowToOperators(const TSharedRecord& record) {
  TRecursiveLock lock(list_.lock);
  ShowLocked(record);
}

void TUIQueues::ShowToOperators(const TTelvarMessage& record) { ShowToOperators(ShareRecord(record, Now(clock_))); }

void TUIQueues::ShowToOperators(const TCommunicationMessage& record) {
  ShowToOperators(ShareRecord(record, Now(clock_)));
}

std::size_t TUIQueues::TrimMasterQueue() {
  TRecursiveLock lock(list_.lock);
  TUIQueuesItem& master = MasterLocked();
  TMutexLock master_lock(master.queue.lock);
  auto& records = master.queue.records;
  if (records.size() <= kMasterQueueTrimThreshold || !master.queue.may_hold_closed) return 0;
  std::vector<int> numbers;
  std::unordered_set<int> doomed;
  for (const TSharedRecord& record : records) {
    if (numbers.size() >= kMasterQueueTrimNumbers) break;
    if (IsClosedOrHint(*record) && doomed.insert(record->sequencenumber).second) {
      numbers.push_back(record->sequencenumber);
    }
  }
  // Fewer numbers than the limit: the walk saw the whole queue, and every
  // record of those numbers goes now, so none is left until a new one comes.
  if (numbers.size() < kMasterQueueTrimNumbers) master.queue.may_hold_closed = false;
  if (doomed.empty()) return 0;
  std::size_t before = records.size();
  std::erase_if(records, [&](const TSharedRecord& record) { return doomed.contains(record->sequencenumber); });
  return before - records.size();
}

void TUIQueues::FreeAll() {
  TRecursiveLock lock(list_.lock);
  list_.items.clear();
}

}  // namespace telvar
