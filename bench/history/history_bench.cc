// A history report over 100,000 rows of one day on SQLite: the report query
// and the writer (not the view), against a baseline of the same run: the same
// query through the same database layer, its rows stepped over unread.
//
// Target: the report in under 2 s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/common/figures_reporter.h"
#include "history/history_report.h"
#include "history/tests/history_rows.h"
#include "testing/temp_dir.h"

namespace {

using namespace telvar;

constexpr int kRows = 100000;
const TDateTime kDay = EncodeDate(2024, 3, 1);
const history::THistoryPeriod kPeriod{kDay, kDay + 1};

// One database for all runs: a day of messages, each raised, dispatched to
// two recipients and answered (four rows), errors and warnings of the
// operator and support categories, which the default choices select.
TDatabaseParams& Database() {
  static telvar::testing::TempDir dir;
  static std::unique_ptr<TDatabaseParams> database;
  if (!database) {
    const std::string connection = "Provider=SQLite;Data Source=" + (dir.path() / "history.db").string() + ";";
    std::vector<TTelvarMessage> records;
    records.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      const int message = i / 4;
      const TDateTime time = kDay + (message * 4 + 1) / (kRows + 4.0) + (i % 4) / kSecondsPerDay;
      const int status = i % 4 == 0 ? 0 : i % 4 == 3 ? 33 : 21;
      records.push_back(history::testing::HistoryRecord(
          time, message % 9999 + 1, message % 2 + 1, message / 2 % 2 + 1, status, "L3/L1/L4",
          "Pressure above limit in line " + std::to_string(message), status == 21 ? "Duty phone" : "",
          status == 33 ? "Operator desk" : ""));
    }
    history::testing::WriteHistoryRows(connection, records);
    database = std::make_unique<TDatabaseParams>(connection, "", "", std::chrono::seconds(60));
    if (!database->OpenDatabase()) std::fprintf(stderr, "%s\n", database->GetLastError().c_str());
  }
  return *database;
}

void BM_BareQuery(benchmark::State& state) {
  TDatabaseParams& database = Database();
  std::int64_t rows = 0;
  for (auto _ : state) {
    auto query = database.NewQuery(true);
    query->SetSql(history::HistoryQuerySql({}));
    query->SetDateTime("startofperiod", kPeriod.start);
    query->SetDateTime("endofperiod", kPeriod.end);
    query->Open();
    for (; !query->Eof(); query->Next()) ++rows;
  }
  if (rows != kRows * static_cast<std::int64_t>(state.iterations())) state.SkipWithError("not every row selected");
  state.SetItemsProcessed(rows);
}

void BM_HistoryReport(benchmark::State& state) {
  TDatabaseParams& database = Database();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string report = history::WriteHistoryReport(database, {}, kPeriod, "/bench/telvarhistview.css");
    bytes += report.size();
  }
  state.SetItemsProcessed(kRows * state.iterations());
  state.counters["report_MB"] = static_cast<double>(bytes) / state.iterations() / 1e6;
}

BENCHMARK(BM_BareQuery)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_HistoryReport)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  telvar::bench::FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto* bare = reporter.Find("BM_BareQuery/min_time:3.000/real_time");
  const auto* report = reporter.Find("BM_HistoryReport/min_time:3.000/real_time");
  if (bare != nullptr && report != nullptr) {
    // Processor time beside wall time: on a busy machine the wall time is
    // mostly waiting for a processor.
    std::printf(
        "history report of %d rows: %.0f ms (target < 2000 ms: %s), %.2fx the bare query (%.0f ms); "
        "processor time %.0f ms, %.2fx the bare query's (%.0f ms)\n",
        kRows, report->real_seconds * 1e3, report->real_seconds < 2.0 ? "met" : "MISSED",
        report->real_seconds / bare->real_seconds, bare->real_seconds * 1e3, report->cpu_seconds * 1e3,
        report->cpu_seconds / bare->cpu_seconds, bare->cpu_seconds * 1e3);
  }
  benchmark::Shutdown();
  return 0;
}
