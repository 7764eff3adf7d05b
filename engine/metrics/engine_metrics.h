#pragma once
// The engine's figures for the metrics listener, in one place: counters and
// gauges that the engine's threads update as they work, and their rendering
// in the Prometheus text exposition format (version 0.0.4).
//
// Threads: every update is a relaxed atomic operation and may come from any
// thread; none takes a lock of the engine's lists, so a scrape never waits
// for the dispatcher and the dispatcher never waits for a scrape. Figures
// that only exist under the dispatch list's lock (open messages by type) are
// published by the dispatcher after each full pass. The driver table has a
// small lock of its own, taken when a driver thread is made and by Render.
//
// One set of figures per process (EngineMetrics()); a test may make its own.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace telvar {

// Where a record offered to the dispatch list came from.
enum class TMessageSource { kSocket, kHttp, kDriver, kLocalMonitor };
inline constexpr std::size_t kMessageSourceCount = 4;

// A driver thread's state: starting (no successful Start yet), running, or
// failed start (the start alarm was raised; starts are still retried).
enum class TDriverState { kStarting, kRunning, kFailedStart };

// One driver's figures. Lives as long as its TEngineMetrics.
struct TDriverFigures {
  TDriverFigures(std::string id_, std::string name_) : id(std::move(id_)), name(std::move(name_)) {}
  const std::string id;    // configuration ID ("D1")
  const std::string name;  // its configured name
  std::atomic<std::uint64_t> sends{0};          // messages and replies the driver took
  std::atomic<std::uint64_t> send_failures{0};  // attempts the driver refused
  std::atomic<int> state{static_cast<int>(TDriverState::kStarting)};
  std::atomic<bool> alive{true};  // false once its thread ended
};

class TEngineMetrics {
 public:
  // Message types 1 to 4 (error, warning, hint, heartbeat) by index.
  using TypeCounts = std::array<std::int64_t, 5>;

  // A record offered to the dispatch list and whether it was taken.
  void CountPost(TMessageSource source, bool accepted, int status);
  // The figures of driver `id`, made on first use; the same object when a
  // thread for the same driver is made again.
  TDriverFigures& Driver(const std::string& id, const std::string& name);

  void SetInitialised(bool initialised) { initialised_.store(initialised, std::memory_order_relaxed); }
  void SetOpenMessages(const TypeCounts& by_type);
  // One pass of the dispatcher's cycle took `duration_ms`, ending at tick
  // `now_ms`. The time from the start of the previous pass to the start of
  // this one goes into the interval histogram: a dispatcher held up by
  // anything (a lock, a slow call) shows there even when each pass is quick.
  // Only the dispatcher thread calls this.
  void CountCycle(std::int64_t now_ms, std::int64_t duration_ms);
  // Upper bounds of the interval histogram's buckets, in milliseconds (the
  // last bucket, +Inf, is implied).
  static constexpr std::array<std::int64_t, 9> kCycleIntervalBoundsMs = {25, 50, 100, 150, 250, 500, 1000, 2500, 5000};

  struct StoreFigures {
    std::int64_t queue_length = 0;
    std::uint64_t rows_written = 0;
    std::uint64_t refusals = 0;
    std::int64_t last_write_ms = -1;  // tick of the last successful write; -1: none yet
    bool reachable = false;
  };
  void SetStore(const StoreFigures& figures);

  void SetSocketConnections(std::int64_t count) { socket_connections_.store(count, std::memory_order_relaxed); }
  void SetHttpConnections(std::int64_t count) { http_connections_.store(count, std::memory_order_relaxed); }

  // The exposition text; `now_ms` is the tick that ages are measured against.
  std::string Render(std::int64_t now_ms) const;

 private:
  static constexpr int kCycleBuckets = 6;          // of ten seconds: the last minute
  static constexpr std::int64_t kBucketMs = 10000;

  std::array<std::atomic<std::uint64_t>, kMessageSourceCount> accepted_{};
  std::array<std::atomic<std::uint64_t>, kMessageSourceCount> refused_{};
  std::atomic<std::uint64_t> replies_{0};
  std::atomic<std::uint64_t> notifications_{0};
  std::atomic<bool> initialised_{false};
  std::array<std::atomic<std::int64_t>, 5> open_by_type_{};
  std::atomic<std::uint64_t> cycles_{0};
  std::int64_t last_cycle_start_ms_ = -1;  // the dispatcher's own; -1 before the first pass
  std::array<std::atomic<std::uint64_t>, kCycleIntervalBoundsMs.size() + 1> interval_buckets_{};  // not cumulative
  std::atomic<std::int64_t> interval_sum_ms_{0};
  std::array<std::atomic<std::int64_t>, kCycleBuckets> bucket_number_{};  // tick / kBucketMs of its data
  std::array<std::atomic<std::int64_t>, kCycleBuckets> bucket_longest_ms_{};
  std::atomic<std::int64_t> store_queue_length_{0};
  std::atomic<std::uint64_t> store_rows_written_{0};
  std::atomic<std::uint64_t> store_refusals_{0};
  std::atomic<std::int64_t> store_last_write_ms_{-1};
  std::atomic<bool> store_reachable_{false};
  std::atomic<std::int64_t> socket_connections_{0};
  std::atomic<std::int64_t> http_connections_{0};

  mutable std::mutex drivers_lock_;
  std::deque<TDriverFigures> drivers_;  // guarded by drivers_lock_; addresses stay valid
};

// The process's figures.
TEngineMetrics& EngineMetrics();

// A label value escaped for the exposition format (backslash, double quote, line feed).
std::string EscapeLabelValue(const std::string& value);

}  // namespace telvar
