#pragma once
// The two lists through which the engine's threads exchange messages. The
// engine process creates them and frees them after every thread has stopped.
//
// The dispatch list's lock is the engine's main lock: it guards the dispatch
// tree (element 0, the root), the messages under dispatch (elements 1 and on)
// and the running flags. The client queue list has its own lock; the
// dispatcher may take it while holding the main lock, never the other way.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace telvar {

class TDispatchRootItem;
class TDispatchMessage;
class TUIQueuesItem;

struct TDispatchList {
  TDispatchList();
  ~TDispatchList();
  std::recursive_mutex lock;
  // Threads about to take the lock through a dispatch view; the dispatcher's
  // pass makes way for them between two messages.
  std::atomic<int> waiting{0};
  std::unique_ptr<TDispatchRootItem> root;                  // element 0
  std::vector<std::unique_ptr<TDispatchMessage>> messages;  // elements 1 and on, in arrival order
};

struct TClientQueueList {
  TClientQueueList();
  ~TClientQueueList();
  std::recursive_mutex lock;
  std::vector<std::unique_ptr<TUIQueuesItem>> items;
};

}  // namespace telvar
