/*
 * Keeps the engine's figures in relaxed atomics that the intake paths, drivers, dispatcher and
 * store writer update, and renders them as Prometheus text exposition on request. Counters and
 * gauges are plain stores or increments read independently by Render; only the driver list takes a
 * lock, because entries are added while a render walks it. Cycle figures come from one writer, the
 * dispatcher: intervals between cycle starts go into a cumulative histogram, and the longest cycle
 * is kept per time window in a ring of slots that Render filters by window number. EngineMetrics
 * hands out the single shared instance.
 */
#include "engine/metrics/engine_metrics.h"

#include <algorithm>
#include <charconv>

namespace telvar {
namespace {

// Each figure stands alone and no other data is published through it, so no ordering between
// atomics is needed.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Indexed by the TMessageSource value, so its order follows that enum's.
const char* const kSourceNames[kMessageSourceCount] = {"socket", "http", "driver", "local_monitor"};
// Index 0 is never rendered: Render starts the open-message figure at type 1.
const char* const kTypeNames[5] = {"", "error", "warning", "hint", "heartbeat"};

// Bits of a record's status; a status with both is counted as a reply only, since CountPost tests
// the reply bit first.
constexpr int kStatusNotificationBit = 16;
constexpr int kStatusReplyBit = 32;

// Builds one exposition text: each Family writes the HELP and TYPE lines and the Samples after it
// belong to that family.
class Exposition {
 public:
  // The whole text of an engine with a few drivers fits without growing.
  Exposition() { text_.reserve(8192); }
  void Family(const char* name, const char* type, const char* help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += help;
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
  }
  // `labels` is empty or the escaped pairs without braces.
  template <typename Number>
  void Sample(const char* name, const std::string& labels, Number value) {
    text_ += name;
    if (!labels.empty()) text_ += "{" + labels + "}";
    text_ += ' ';
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    text_.append(buffer, error == std::errc() ? end : buffer);
    text_ += '\n';
  }
  // Moves the text out, leaving the builder empty; it is meant to be called once at the end.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// Gives key="value" with the value escaped, ready to be joined with commas inside the braces.
std::string Label(const char* key, const std::string& value) {
  return std::string(key) + "=\"" + EscapeLabelValue(value) + "\"";
}

}  // namespace

// Escapes the three characters the exposition format requires in label values: backslash, double
// quote and newline, so a"b becomes a\"b.
std::string EscapeLabelValue(const std::string& value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// A refusal counts only against its source; an accepted record also counts as a reply (status 32
// set) or a notification (status 16 set), and a plain new message counts as neither.
void TEngineMetrics::CountPost(TMessageSource source, bool accepted, int status) {
  const auto index = static_cast<std::size_t>(source);
  if (!accepted) {
    refused_[index].fetch_add(1, kRelaxed);
    return;
  }
  accepted_[index].fetch_add(1, kRelaxed);
  if ((status & kStatusReplyBit) != 0) {
    replies_.fetch_add(1, kRelaxed);
  } else if ((status & kStatusNotificationBit) != 0) {
    notifications_.fetch_add(1, kRelaxed);
  }
}

// A driver started again with the same id and name reuses its entry, so its counters continue and
// it is counted as starting; any other pair gets a new entry.
TDriverFigures& TEngineMetrics::Driver(const std::string& id, const std::string& name) {
  std::lock_guard lock(drivers_lock_);
  for (TDriverFigures& figures : drivers_) {
    if (figures.id == id && figures.name == name) {
      figures.alive.store(true, kRelaxed);
      figures.state.store(static_cast<int>(TDriverState::kStarting), kRelaxed);
      return figures;
    }
  }
  return drivers_.emplace_back(id, name);
}

void TEngineMetrics::SetOpenMessages(const TypeCounts& by_type) {
  for (std::size_t i = 0; i < by_type.size(); ++i) open_by_type_[i].store(by_type[i], kRelaxed);
}

void TEngineMetrics::CountCycle(std::int64_t now_ms, std::int64_t duration_ms) {
  cycles_.fetch_add(1, kRelaxed);
  const std::int64_t started = now_ms - duration_ms;
  // The first call only records a start; a start earlier than the last one is not measured.
  if (last_cycle_start_ms_ >= 0 && started >= last_cycle_start_ms_) {
    const std::int64_t interval = started - last_cycle_start_ms_;
    std::size_t bucket = 0;
    while (bucket < kCycleIntervalBoundsMs.size() && interval > kCycleIntervalBoundsMs[bucket]) ++bucket;
    interval_buckets_[bucket].fetch_add(1, kRelaxed);
    interval_sum_ms_.fetch_add(interval, kRelaxed);
  }
  last_cycle_start_ms_ = started;
  // Only the dispatcher writes the buckets; a scrape may see one half-updated
  // bucket, which costs it at most one cycle's figure.
  const std::int64_t number = now_ms / kBucketMs;
  const auto slot = static_cast<std::size_t>(number % kCycleBuckets);
  if (bucket_number_[slot].load(kRelaxed) != number) {
    bucket_longest_ms_[slot].store(duration_ms, kRelaxed);
    bucket_number_[slot].store(number, kRelaxed);
  } else if (duration_ms > bucket_longest_ms_[slot].load(kRelaxed)) {
    bucket_longest_ms_[slot].store(duration_ms, kRelaxed);
  }
}

void TEngineMetrics::SetStore(const StoreFigures& figures) {
  store_queue_length_.store(figures.queue_length, kRelaxed);
  store_rows_written_.store(figures.rows_written, kRelaxed);
  store_refusals_.store(figures.refusals, kRelaxed);
  store_last_write_ms_.store(figures.last_write_ms, kRelaxed);
  store_reachable_.store(figures.reachable, kRelaxed);
}

std::string TEngineMetrics::Render(std::int64_t now_ms) const {
  Exposition out;
  out.Family("telvar_engine_initialised", "gauge",
             "1 once the engine has loaded its configuration and dispatches, 0 while it retries.");
  out.Sample("telvar_engine_initialised", "", initialised_.load(kRelaxed) ? 1 : 0);

  out.Family("telvar_messages_accepted_total", "counter",
             "Messages, notifications and replies taken into the dispatch list, by source.");
  for (std::size_t i = 0; i < kMessageSourceCount; ++i) {
    out.Sample("telvar_messages_accepted_total", Label("source", kSourceNames[i]), accepted_[i].load(kRelaxed));
  }
  out.Family("telvar_messages_refused_total", "counter",
             "Records offered to the dispatch list and refused (the engine was not initialised), by source.");
  for (std::size_t i = 0; i < kMessageSourceCount; ++i) {
    out.Sample("telvar_messages_refused_total", Label("source", kSourceNames[i]), refused_[i].load(kRelaxed));
  }
  out.Family("telvar_replies_total", "counter", "Replies taken into the dispatch list.");
  out.Sample("telvar_replies_total", "", replies_.load(kRelaxed));
  out.Family("telvar_notifications_total", "counter", "Notifications taken into the dispatch list.");
  out.Sample("telvar_notifications_total", "", notifications_.load(kRelaxed));

  out.Family("telvar_open_messages", "gauge", "Messages under dispatch at the end of the last full pass, by type.");
  // Starts at 1, skipping the unnamed type 0.
  for (std::size_t type = 1; type < open_by_type_.size(); ++type) {
    out.Sample("telvar_open_messages", Label("type", kTypeNames[type]), open_by_type_[type].load(kRelaxed));
  }

  {
    std::lock_guard lock(drivers_lock_);
    out.Family("telvar_driver_sends_total", "counter", "Messages and replies a driver took for sending.");
    for (const TDriverFigures& d : drivers_) {
      out.Sample("telvar_driver_sends_total", Label("driver", d.id) + "," + Label("name", d.name),
                 d.sends.load(kRelaxed));
    }
    out.Family("telvar_driver_send_failures_total", "counter", "Send attempts a driver refused.");
    for (const TDriverFigures& d : drivers_) {
      out.Sample("telvar_driver_send_failures_total", Label("driver", d.id) + "," + Label("name", d.name),
                 d.send_failures.load(kRelaxed));
    }
    // Indexed by the TDriverState value; only drivers marked alive are counted, and the three
    // samples below name states 0, 1 and 2.
    std::array<std::int64_t, 3> by_state{};
    for (const TDriverFigures& d : drivers_) {
      if (d.alive.load(kRelaxed)) ++by_state[static_cast<std::size_t>(d.state.load(kRelaxed))];
    }
    out.Family("telvar_driver_threads", "gauge", "Driver threads by state.");
    out.Sample("telvar_driver_threads", Label("state", "starting"), by_state[0]);
    out.Sample("telvar_driver_threads", Label("state", "running"), by_state[1]);
    out.Sample("telvar_driver_threads", Label("state", "failed_start"), by_state[2]);
  }

  out.Family("telvar_store_queue_length", "gauge", "Writes waiting for the database.");
  out.Sample("telvar_store_queue_length", "", store_queue_length_.load(kRelaxed));
  out.Family("telvar_store_rows_written_total", "counter", "Rows the message store wrote.");
  out.Sample("telvar_store_rows_written_total", "", store_rows_written_.load(kRelaxed));
  out.Family("telvar_store_refusals_total", "counter", "Writes the database refused.");
  out.Sample("telvar_store_refusals_total", "", store_refusals_.load(kRelaxed));
  const std::int64_t last_write = store_last_write_ms_.load(kRelaxed);
  // Negative means no write yet, and then the whole family is left out rather than shown as a
  // number.
  if (last_write >= 0) {
    out.Family("telvar_store_seconds_since_last_write", "gauge",
               "Seconds since the message store last wrote successfully (absent before its first write).");
    // Clamped to 0 so a clock that reads earlier than the stored time never gives a negative age.
    out.Sample("telvar_store_seconds_since_last_write", "", static_cast<double>(std::max<std::int64_t>(now_ms - last_write, 0)) / 1000.0);
  }
  out.Family("telvar_store_database_up", "gauge", "1 when the message store's last contact with the database worked.");
  out.Sample("telvar_store_database_up", "", store_reachable_.load(kRelaxed) ? 1 : 0);

  out.Family("telvar_dispatcher_cycles_total", "counter", "Passes of the dispatcher's cycle.");
  out.Sample("telvar_dispatcher_cycles_total", "", cycles_.load(kRelaxed));
  std::int64_t longest = 0;
  const std::int64_t current = now_ms / kBucketMs;
  for (int i = 0; i < kCycleBuckets; ++i) {
    const std::int64_t number = bucket_number_[static_cast<std::size_t>(i)].load(kRelaxed);
    // Only slots whose window lies among the last kCycleBuckets windows up to now count, so a slot
    // left from an older window is skipped.
    if (number > current - kCycleBuckets && number <= current) {
      longest = std::max(longest, bucket_longest_ms_[static_cast<std::size_t>(i)].load(kRelaxed));
    }
  }
  out.Family("telvar_dispatcher_longest_cycle_seconds", "gauge", "The longest pass of the dispatcher's cycle in the last minute.");
  out.Sample("telvar_dispatcher_longest_cycle_seconds", "", static_cast<double>(longest) / 1000.0);

  out.Family("telvar_dispatcher_cycle_interval_seconds", "histogram",
             "Time from the start of one pass of the dispatcher's cycle to the start of the next.");
  // Histogram buckets are cumulative in this format: each line adds the counts of all lower
  // buckets.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < interval_buckets_.size(); ++i) {
    cumulative += interval_buckets_[i].load(kRelaxed);
    std::string bound = "+Inf";
    if (i < kCycleIntervalBoundsMs.size()) {
      char buffer[32];
      // Bounds are stored in milliseconds and printed in seconds in shortest form, so 250 ms
      // prints as 0.25.
      auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer,
                                        static_cast<double>(kCycleIntervalBoundsMs[i]) / 1000.0);
      bound.assign(buffer, error == std::errc() ? end : buffer);
    }
    out.Sample("telvar_dispatcher_cycle_interval_seconds_bucket", Label("le", bound), cumulative);
  }
  out.Sample("telvar_dispatcher_cycle_interval_seconds_sum", "",
             static_cast<double>(interval_sum_ms_.load(kRelaxed)) / 1000.0);
  // The count is the cumulative total after the +Inf bucket; since the first cycle is not
  // measured, it can be one less than the cycle counter.
  out.Sample("telvar_dispatcher_cycle_interval_seconds_count", "", cumulative);

  out.Family("telvar_local_socket_connections", "gauge", "Connections of local programs being served.");
  out.Sample("telvar_local_socket_connections", "", socket_connections_.load(kRelaxed));
  out.Family("telvar_http_connections", "gauge", "Connections of other engines open on the HTTP receiver.");
  out.Sample("telvar_http_connections", "", http_connections_.load(kRelaxed));
  return out.Take();
}

// A function-local static, built on first use with the thread-safe initialisation the language
// guarantees, and shared by every caller.
TEngineMetrics& EngineMetrics() {
  static TEngineMetrics metrics;
  return metrics;
}

}  // namespace telvar
