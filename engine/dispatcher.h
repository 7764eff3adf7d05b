#pragma once
// `TTelvarDispatcher`: the engine's central thread. It initialises the
// engine's working state and runs the dispatch cycle; its running flag is
// cleared under the dispatch list's lock as the thread's last act.
#include "engine/engine_thread.h"
#include "engine/shared_lists.h"

namespace telvar {

class TTelvarDispatcher : public TEngineThread {
 public:
  TTelvarDispatcher(TDispatchList& dispatch_list, TClientQueueList& client_queues);
  ~TTelvarDispatcher() override;

 protected:
  void Execute(std::stop_token stop) override;

 private:
  TDispatchList& dispatch_list_;
  TClientQueueList& client_queues_;
};

}  // namespace telvar
