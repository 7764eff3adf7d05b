#pragma once
// `TTelvarPipeServer`: serves local clients on the engine's local socket. Its
// running flag is cleared under the dispatch list's lock, the lock the stop
// sequence reads it with.
#include "engine/engine_thread.h"
#include "engine/shared_lists.h"

namespace telvar {

class TTelvarPipeServer : public TEngineThread {
 public:
  TTelvarPipeServer(TDispatchList& dispatch_list, TClientQueueList& client_queues);
  ~TTelvarPipeServer() override;

 protected:
  void Execute(std::stop_token stop) override;

 private:
  TDispatchList& dispatch_list_;
  TClientQueueList& client_queues_;
};

}  // namespace telvar
