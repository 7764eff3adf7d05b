#pragma once
// The two lists through which the engine's threads exchange messages. The
// engine process creates them and frees them after every thread has stopped.
//
// The dispatch list's lock is the engine's main lock: it guards the dispatch
// tree (element 0, the root), the messages under dispatch (elements 1 and on)
// and the running flags. The client queue list has its own lock; the
// dispatcher may take it while holding the main lock, never the other way.
// Both locks are recursive and annotated (core/thread_annotations.h): take
// them with TRecursiveLock or through their lock-guard views, so that clang
// can check every use of what they guard.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/thread_annotations.h"

namespace telvar {

class TDispatchRootItem;
class TDispatchMessage;
class TUIQueuesItem;

// The messages under dispatch, in arrival order, as a vector that also
// counts how many of them hold each sequence number, so that handing out the
// next free number does not walk every message. A message's sequence number
// must not change while it is in the list.
class TDispatchMessageList {
 public:
  using Items = std::vector<std::unique_ptr<TDispatchMessage>>;
  using const_iterator = Items::const_iterator;

  TDispatchMessageList();
  ~TDispatchMessageList();

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const std::unique_ptr<TDispatchMessage>& operator[](std::size_t i) const { return items_[i]; }
  const std::unique_ptr<TDispatchMessage>& back() const { return items_.back(); }

  void push_back(std::unique_ptr<TDispatchMessage> message);
  const_iterator erase(const_iterator position);
  void pop_back();
  // Whether a message in the list holds `number` (1 to 9999; false outside).
  bool SequenceInUse(int number) const;
  // How many of the numbers 1 to 9999 are held by at least one message.
  int NumbersInUse() const { return numbers_in_use_; }

 private:
  void Count(const TDispatchMessage* message, int step);

  Items items_;
  std::vector<std::uint16_t> holders_;  // by sequence number
  int numbers_in_use_ = 0;              // entries of holders_ above 0
};

struct TDispatchList {
  TDispatchList();
  ~TDispatchList();
  TRecursiveMutex lock;
  // Threads about to take the lock through a dispatch view; the dispatcher's
  // pass makes way for them between two messages.
  std::atomic<int> waiting{0};
  std::unique_ptr<TDispatchRootItem> root GUARDED_BY(lock);  // element 0
  TDispatchMessageList messages GUARDED_BY(lock);            // elements 1 and on, in arrival order
};

struct TClientQueueList {
  TClientQueueList();
  ~TClientQueueList();
  TRecursiveMutex lock;
  std::vector<std::unique_ptr<TUIQueuesItem>> items GUARDED_BY(lock);
};

}  // namespace telvar
