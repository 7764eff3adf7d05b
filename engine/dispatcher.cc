#include "engine/dispatcher.h"

#include <chrono>
#include <condition_variable>

namespace telvar {

TTelvarDispatcher::TTelvarDispatcher(TDispatchList& dispatch_list, TClientQueueList& client_queues)
    : dispatch_list_(dispatch_list), client_queues_(client_queues) {}

TTelvarDispatcher::~TTelvarDispatcher() {
  Terminate();
  Join();
}

void TTelvarDispatcher::Execute(std::stop_token stop) {
  // The cycle waits at most 100 ms between passes; a stop request ends the wait.
  std::mutex wait_mutex;
  std::condition_variable_any wake;
  std::unique_lock wait_lock(wait_mutex);
  while (!stop.stop_requested()) {
    wake.wait_for(wait_lock, stop, std::chrono::milliseconds(100), [] { return false; });
  }
  ClearRunning(dispatch_list_.lock);
}

}  // namespace telvar
