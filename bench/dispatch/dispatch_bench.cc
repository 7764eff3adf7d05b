// The dispatcher's pass over a full list (9,999 messages under dispatch, a
// tree of 50 monitors and 500 levels, about 1 % of the messages due in each
// pass) against the bare walk over the list (lock, look, unlock per message); and Post of a new message with the full list, its write of the
// sequence number to the machine hive included, against that hive write alone
// and against Post without a hive. Both ratios come from this run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/figures_reporter.h"
#include "engine/dispatched_messages.h"
#include "engine/outgoing_queues.h"
#include "engine/sequence_numbers.h"
#include "engine/tests/dispatch_config.h"
#include "engine/ui_queues.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace {

using namespace telvar;
using Clock = std::chrono::steady_clock;

constexpr int kMonitors = 50;
// 50 monitors plus 50 * 9 levels gives 500 levels in the tree.
constexpr int kLevelsPerMonitor = 9;  // 50 monitors + 450 levels = 500 levels
constexpr int kRecipients = 100;
// The list is filled to kMaxSequenceNumber messages; both the pass and Post are measured against
// this full list.
constexpr int kMessages = kMaxSequenceNumber;

std::string Numbered(const char* prefix, int n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

// Answers true for every recipient and time, which keeps schedule evaluation out of the timings.
class AlwaysScheduled final : public TSchedulePort {
 public:
  bool IsRecipientScheduled(std::string_view, TDateTime) override { return true; }
};
// Discards every store call, so database writes take no part in the measured time.
class NullStore final : public TMessageStorePort {
 public:
  void QueueAddMessage(const TSharedRecord&) override {}
  void QueueUpdateMessage(const TSharedRecord&) override {}
  void QueueHistoryRecord(const TSharedRecord&) override {}
};

// One shared setup for every benchmark. Members are built in declaration order, so the hive,
// clock, schedules, store and queues exist before the three environments that refer to them. The
// environments differ only in their sequence-number writer: deferred, written on the caller, or
// absent.
struct World {
  testing::TempDir home;
  platform::IniFileHive hive{home.path() / "machine.ini"};
  // The fake clock stays at a fixed local time and moves only when BM_DispatchPass advances it.
  testing::FakeClock clock{testing::LocalTime(2024, 3, 6, 12, 0)};
  AlwaysScheduled schedules;
  NullStore store;
  TOutgoingQueues outgoing;
  TClientQueueList client_queues;
  TDispatchList list;
  THiveSequenceNumbers hive_on_caller{hive};
  TDeferredSequenceNumbers hive_deferred{hive};
  TDispatchEnvironment environment{clock, schedules, store, outgoing, client_queues, &hive_deferred};
  TDispatchEnvironment hive_in_post{clock, schedules, store, outgoing, client_queues, &hive_on_caller};
  TDispatchEnvironment without_hive{clock, schedules, store, outgoing, client_queues, nullptr};
  testing::LoadedConfig loaded;
  std::vector<std::string> origins;
  // A fixed seed makes the same messages due in every run.
  std::mt19937 rng{7};

  World() {
    testing::ConfigBuilder config;
    config.Driver("D1", "QX_FAKE");
    for (int r = 1; r <= kRecipients; ++r) config.Recipient(Numbered("R", r), Numbered("Rcp", r), 0xF6);
    for (int m = 0; m < kMonitors; ++m) {
      std::string monitor = config.AddLevel("", {.name = Numbered("Monitor ", m), .driver_id = "D1"});
      config.AddLevelRecipient(monitor, Numbered("R", 1 + m % kRecipients), 1, 0xFF);
      for (int s = 0; s < kLevelsPerMonitor; ++s) {
        std::string level = config.AddLevel(monitor, {.name = Numbered("Level ", s), .response_time = 600});
        // 450 origins, one per monitor and level index; the posted messages cycle through them.
        origins.push_back(monitor + Numbered("/L", s + 1) + "/tag");
        for (int k = 0; k < 2; ++k) {
          config.AddLevelRecipient(level, Numbered("R", 1 + (m * 7 + s * 3 + k) % kRecipients), 1 + k, 0xFF);
        }
      }
    }
    testing::StoreConfig(config, hive, home.path(), clock);
    list.root = std::make_unique<TDispatchRootItem>(&hive);
    {
      std::lock_guard lock(list.lock);
      testing::LoadConfig(loaded, *list.root, hive, home.path(), clock);
    }
    TDispatchedMessages view(list, environment);
    // Message i takes origin i % 450; for example, message 451 uses origins[1].
    for (int i = 0; i < kMessages; ++i) {
      TTelvarMessage record(clock);
      record.origincode = origins[static_cast<std::size_t>(i) % origins.size()];
      record.eventtext = Numbered("message ", i);
      view.Post(record);
    }
    RunDispatchPass(list, environment);  // placed, first copies out, now waiting
    // Empties whatever the first pass queued, so timed passes start with empty outgoing and client
    // queues.
    ClearQueues();
  }

  // Called before each timed pass so the queues do not grow across iterations.
  void ClearQueues() {
    outgoing.TakeAll();
    TUIQueues(client_queues, clock).FreeAll();
  }
};

// Function-local static: the 9,999 posts and the first pass run once, on first use.
World& TheWorld() {
  static World world;
  return world;
}

// Takes index p * (n - 1) rounded down; with 1,000 samples, p = 0.99 picks sorted index 989.
// Returns 0 when there are no samples.
double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

// Baseline for the pass: takes and drops the lock once per message, compares its next_action_time
// with now, and acts on nothing.
void BM_PassSkeleton(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    std::size_t count;
    {
      std::lock_guard lock(w.list.lock);
      count = w.list.messages.size();
    }
    TDateTime now = Now(w.clock);
    // Counting down with i-- > 0 visits count - 1 down to 0 without unsigned wrap-around.
    for (std::size_t i = count; i-- > 0;) {
      w.list.lock.lock();
      benchmark::DoNotOptimize(w.list.messages[i]->next_action_time > now);
      w.list.lock.unlock();
    }
  }
}
BENCHMARK(BM_PassSkeleton)->Unit(benchmark::kMillisecond);

// What yielding the processor after each of the 9,999 messages costs on its own.
void BM_YieldPerMessage(benchmark::State& state) {
  for (auto _ : state) {
    // One yield for each of the 9,999 messages of the full list.
    for (int i = 0; i < kMessages; ++i) std::this_thread::yield();
  }
}
BENCHMARK(BM_YieldPerMessage)->Unit(benchmark::kMillisecond);

void BM_DispatchPass(benchmark::State& state) {
  World& w = TheWorld();
  std::uniform_int_distribution<std::size_t> pick(0, kMessages - 1);
  for (auto _ : state) {
    // Setup runs untimed: the queues are emptied, the clock moves one second and 99 random
    // messages (9,999 / 100) are made due now. Picks may repeat, so at most 99 distinct messages
    // become due.
    state.PauseTiming();
    w.ClearQueues();
    w.clock.Advance(std::chrono::seconds(1));
    TDateTime now = Now(w.clock);
    for (int k = 0; k < kMessages / 100; ++k) w.list.messages[pick(w.rng)]->next_action_time = now;
    state.ResumeTiming();
    RunDispatchPass(w.list, w.environment);
  }
  // Reports the list size after the last pass, which shows whether the list stayed full.
  state.counters["messages"] = static_cast<double>(w.list.messages.size());
}
BENCHMARK(BM_DispatchPass)->Unit(benchmark::kMillisecond);

// Times each call on its own, for the percentile; the list stays full.
template <class Body>
void TimedEach(benchmark::State& state, Body body) {
  // Samples are kept in microseconds, so p50_us and p99_us need no conversion.
  std::vector<double> samples;
  for (auto _ : state) {
    auto start = Clock::now();
    body();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e6);
  }
  state.counters["p50_us"] = Percentile(samples, 0.50);
  state.counters["p99_us"] = Percentile(samples, 0.99);
}

void PostNew(benchmark::State& state, const TDispatchEnvironment& environment) {
  World& w = TheWorld();
  TDispatchedMessages view(w.list, environment);
  std::vector<double> samples;
  for (auto _ : state) {
    TTelvarMessage record(w.clock);
    // A fixed origin puts every post on the same level in all three Post variants.
    record.origincode = w.origins[5];
    auto start = Clock::now();
    view.Post(record);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e6);
    // The lock and the removal come after the time is taken, so they stay out of the measured
    // time.
    std::lock_guard lock(w.list.lock);
    w.list.messages.pop_back();  // keep the list full, not growing
  }
  state.counters["p50_us"] = Percentile(samples, 0.50);
  state.counters["p99_us"] = Percentile(samples, 0.99);
}

// The engine's form: the number goes to the hive through the writer thread.
void BM_PostWithHive(benchmark::State& state) { PostNew(state, TheWorld().environment); }
BENCHMARK(BM_PostWithHive)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The hive written inside Post, on the posting thread.
void BM_PostWritingHiveInline(benchmark::State& state) { PostNew(state, TheWorld().hive_in_post); }
BENCHMARK(BM_PostWritingHiveInline)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PostWithoutHive(benchmark::State& state) { PostNew(state, TheWorld().without_hive); }
BENCHMARK(BM_PostWithoutHive)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_HiveWriteAlone(benchmark::State& state) {
  World& w = TheWorld();
  int n = 0;
  // Writes 1 to 9999 in a cycle: n = 9998 writes 9999, and n = 9999 writes 1 + 9999 % 9999 = 1
  // again.
  TimedEach(state, [&] { w.hive.WriteInteger(platform::kTelvarSection, "LastSequenceNumber", 1 + n++ % 9999); });
}
BENCHMARK(BM_HiveWriteAlone)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  telvar::bench::FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These use real time and are found by their bare names; the Post benchmarks use manual time and
  // are stored under the /manual_time suffix.
  const auto* skeleton = reporter.Find("BM_PassSkeleton");
  const auto* yielding = reporter.Find("BM_YieldPerMessage");
  const auto* pass = reporter.Find("BM_DispatchPass");
  if (skeleton != nullptr && pass != nullptr) {
    std::printf("dispatch pass over %d messages: %.2f ms (target 20 ms); bare walk %.2f ms; ratio %.2fx\n", kMessages,
                pass->real_seconds * 1e3, skeleton->real_seconds * 1e3, pass->real_seconds / skeleton->real_seconds);
    if (yielding != nullptr) {
      std::printf("  a processor yield after every message would add %.2f ms\n", yielding->real_seconds * 1e3);
    }
  }
  // Returns a benchmark's p99 in microseconds, or -1 when its figures or counter are missing; the
  // check below prints only when all four are >= 0.
  auto p99 = [&](const char* name) {
    const auto* figures = reporter.Find(name);
    if (figures == nullptr) return -1.0;
    auto it = figures->counters.find("p99_us");
    return it == figures->counters.end() ? -1.0 : it->second;
  };
  const double post = p99("BM_PostWithHive/manual_time"), inline_write = p99("BM_PostWritingHiveInline/manual_time");
  const double bare = p99("BM_PostWithoutHive/manual_time"), hive = p99("BM_HiveWriteAlone/manual_time");
  if (post >= 0 && inline_write >= 0 && bare >= 0 && hive >= 0) {
    std::printf("Post with the full list, hive written by the writer thread: p99 %.1f us (target 100 us)\n"
                "  without any hive write p99 %.1f us (ratio %.2fx); hive written inside Post p99 %.1f us; "
                "hive write alone p99 %.1f us\n",
                post, bare, post / bare, inline_write, hive);
  }
  benchmark::Shutdown();
  return 0;
}
