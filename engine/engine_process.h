#pragma once
// The engine process: its shared lists, its two long-lived threads, the stop
// sequence, and the main loop that waits for the quit signal and checks the
// process's memory every hour.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "engine/dispatcher.h"
#include "engine/metrics/metrics_listener.h"
#include "engine/pipe_server.h"
#include "engine/shared_lists.h"
#include "platform/quit_signals.h"

namespace telvar {

// The engine's lists and threads. Construction creates the dispatch list with
// its root as element 0 and the client queue list, starts the metrics
// listener when the machine hive asks for one, then starts the dispatcher
// and the pipe server; destruction runs the stop sequence and closes the
// metrics listener last, so a scrape can still watch a slow stop.
class TEngine {
 public:
  TEngine();
  ~TEngine();
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  TDispatchList& dispatch_list() { return dispatch_list_; }
  TClientQueueList& client_queues() { return client_queues_; }

 private:
  void StopSequence();

  TDispatchList dispatch_list_;
  TClientQueueList client_queues_;
  std::unique_ptr<TTelvarDispatcher> dispatcher_;
  std::unique_ptr<TTelvarPipeServer> pipe_server_;
  std::unique_ptr<TMetricsListener> metrics_listener_;
};

// Resident memory above which the hourly check ends the engine with exit code
// 1, so that its supervisor starts a fresh one.
inline constexpr std::uint64_t kMemoryLimitBytes = 0x20000000;  // 512 MiB

// True when the reading is known and above the limit; an unreadable status is ignored.
bool MemoryAboveLimit(std::optional<std::uint64_t> resident_bytes);

struct EngineLoopSettings {
  std::chrono::milliseconds memory_check_interval{std::chrono::hours(1)};
  std::function<std::optional<std::uint64_t>()> resident_bytes;  // default: the process's own
};

// Runs an engine until SIGTERM or SIGINT (exit code 0) or until a memory
// check finds the process too large (exit code 1). The first check comes one
// interval after the start. `signals` must have been made on the calling
// thread before any other thread started.
int RunEngine(platform::QuitSignals& signals, const EngineLoopSettings& settings = {});

}  // namespace telvar
