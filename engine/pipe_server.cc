#include "engine/pipe_server.h"

#include <chrono>
#include <condition_variable>

namespace telvar {

TTelvarPipeServer::TTelvarPipeServer(TDispatchList& dispatch_list, TClientQueueList& client_queues)
    : dispatch_list_(dispatch_list), client_queues_(client_queues) {}

TTelvarPipeServer::~TTelvarPipeServer() {
  Terminate();
  Join();
}

void TTelvarPipeServer::Execute(std::stop_token stop) {
  std::mutex wait_mutex;
  std::condition_variable_any wake;
  std::unique_lock wait_lock(wait_mutex);
  while (!stop.stop_requested()) {
    wake.wait_for(wait_lock, stop, std::chrono::milliseconds(1000), [] { return false; });
  }
  ClearRunning(dispatch_list_.lock);
}

}  // namespace telvar
