#include "engine/engine_process.h"

#include <thread>

#include "engine/dispatch_types.h"
#include "platform/home.h"
#include "platform/process.h"

namespace telvar {

TEngine::TEngine() {
  metrics_listener_ = StartMetricsListener(*platform::OpenMachineHiveAt(platform::InstallationHome()), EngineMetrics(),
                                           platform::SystemClock());
  {
    TRecursiveLock lock(dispatch_list_.lock);  // no other thread yet; the analysis asks for it
    dispatch_list_.root = std::make_unique<TDispatchRootItem>();
  }
  dispatcher_ = std::make_unique<TTelvarDispatcher>(dispatch_list_, client_queues_);
  pipe_server_ = std::make_unique<TTelvarPipeServer>(dispatch_list_, &dispatcher_->PipeHandler());
  dispatcher_->Resume();
  pipe_server_->Resume();
}

TEngine::~TEngine() {
  StopSequence();
  metrics_listener_.reset();
}

void TEngine::StopSequence() {
  // Ask both threads to end and wait for their running flags without a time
  // limit: a thread still running owns shared state. The dispatcher may wait
  // a long time for its drivers to allow shutdown; this thread sleeps on the
  // flags meanwhile. Each flag is cleared under the main lock as the thread's
  // last act; taking the lock once afterwards makes sure both let go of it.
  dispatcher_->Terminate();
  pipe_server_->Terminate();
  dispatcher_->WaitUntilStopped();
  pipe_server_->WaitUntilStopped();
  { TRecursiveLock lock(dispatch_list_.lock); }
  pipe_server_.reset();
  dispatcher_.reset();
  {
    TRecursiveLock lock(dispatch_list_.lock);
    while (!dispatch_list_.messages.empty()) dispatch_list_.messages.pop_back();  // last element first
    dispatch_list_.root.reset();
  }
  TRecursiveLock lock(client_queues_.lock);
  client_queues_.items.clear();
}

bool MemoryAboveLimit(std::optional<std::uint64_t> resident_bytes) {
  return resident_bytes.has_value() && *resident_bytes > kMemoryLimitBytes;
}

int RunEngine(platform::QuitSignals& signals, const EngineLoopSettings& settings) {
  auto resident = settings.resident_bytes ? settings.resident_bytes : [] { return platform::ResidentBytes(); };
  TEngine engine;
  int exit_code = 0;
  auto next_check = std::chrono::steady_clock::now() + settings.memory_check_interval;
  for (;;) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_check - std::chrono::steady_clock::now());
    if (signals.Wait(std::max(wait, std::chrono::milliseconds(0))) != 0) break;
    if (std::chrono::steady_clock::now() < next_check) continue;
    if (MemoryAboveLimit(resident())) {
      exit_code = 1;
      break;
    }
    next_check = std::chrono::steady_clock::now() + settings.memory_check_interval;
  }
  return exit_code;
}

}  // namespace telvar
