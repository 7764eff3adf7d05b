// Answers per second of TScheduleQuery on a schedule text of 100 subjects,
// and the ratio against a fresh TSchedList parse per answer (what a query did
// before it kept the parsed list), both measured in this run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/common/figures_reporter.h"
#include "core/schedule/schedule.h"
#include "core/schedule/schedule_query.h"
#include "platform/clock.h"

namespace {

using namespace telvar;

std::string IdOf(int subject) {
  std::string id = "R";
  id += std::to_string(subject + 1);
  return id;
}

// 100 subjects as the editor writes them: a weekday bracket, a weekend
// bracket and a few manual hours each.
std::string ScheduleText(TDateTime today) {
  std::string text;
  for (int s = 0; s < 100; ++s) {
    const std::string id = IdOf(s);
    text += "[" + id + "]\nName=Recipient " + std::to_string(s + 1) + "\nTrig=0\n";
    for (int k = 0; k < 4; ++k)
      text += "MT" + std::to_string(k) + "=" + (k % 2 ? "B" : "C") + "_" + FormatDate(today + k * 3 + s % 5) + " " +
              FormatTime(EncodeTime((s + k * 5) % 24, 0, 0)) + "\n";
    text += "Enabled0=1\nToSave0=1\nDuration0=5\nFrequency0=1\nStartDate0=2024/01/01\nStartTime0=08:00:00\n"
            "EndTime0=17:00:00\n";
    text += "Enabled1=1\nToSave1=1\nDuration1=2\nFrequency1=" + std::to_string(1 + s % 3) +
            "\nStartDate1=2024/01/06\nStartTime1=10:00:00\nEndTime1=14:00:00\n";
  }
  return text;
}

struct Fixture {
  const platform::Clock& clock = platform::SystemClock();
  TDateTime now = Now(clock);
  std::string text = ScheduleText(DateOf(now));
  std::vector<std::string> ids;
  Fixture() {
    for (int s = 0; s < 100; ++s) ids.push_back(IdOf(s));
  }
};

void BM_FreshParsePerAnswer(benchmark::State& state) {
  Fixture f;
  std::size_t i = 0;
  for (auto _ : state) {
    TSchedList list(f.clock);
    ++i;
    bool active = list.LoadSchedule(f.text) && list.IsSubjectActive(f.ids[i % 100], f.now + (i % 48) / 48.0);
    benchmark::DoNotOptimize(active);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FreshParsePerAnswer);

void BM_CachedQuery(benchmark::State& state) {
  Fixture f;
  TScheduleQuery query(f.clock, f.text);
  std::size_t i = 0;
  for (auto _ : state) {
    ++i;
    ScheduleAnswer answer = query.IsActive(f.ids[i % 100], f.now + (i % 48) / 48.0);
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedQuery);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  telvar::bench::FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto* fresh = reporter.Find("BM_FreshParsePerAnswer");
  const auto* cached = reporter.Find("BM_CachedQuery");
  if (fresh != nullptr && cached != nullptr) {
    std::printf("cached query: %.0f answers/s (target 20000), fresh parse: %.0f answers/s, speed-up %.1fx\n",
                1.0 / cached->real_seconds, 1.0 / fresh->real_seconds, fresh->real_seconds / cached->real_seconds);
  }
  benchmark::Shutdown();
  return 0;
}
