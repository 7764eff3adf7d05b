// telvardisplay's speed on the offscreen platform, its window shown: 1,000 queued messages
// taken in one per tick (1 ms between ticks) should all be shown within 3 s,
// and with 1,200 entries on the sheets one insert and one update should each
// stay under 5 ms. The bare local-socket round trip is the baseline.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTableWidget>

#include <cstdio>

#include "bench/common/figures_reporter.h"
#include "bench/common/socket_baselines.h"
#include "display/display_window.h"
#include "display/tests/scripted_engine.h"
#include "testing/temp_dir.h"

namespace telvar::bench {
namespace {

using display::TDisplayOptions;
using display::TDisplayWindow;
using display::testing::ScriptedEngine;

// A sound player that always reports it is idle and ignores Play and Stop, so alarms make no sound
// and take no audio time while the window is timed.
class SilentPlayer : public display::TSoundPlayer {
 public:
  bool IsPlaying() const override { return false; }
  void Play(const std::string&) override {}
  void Stop() override {}
};

// The message type cycles with the number (1 gives 2, 2 gives 3, 3 gives 1), and the text carries
// the number, so every message differs.
TTelvarMessage Alarm(int number) {
  TTelvarMessage m;
  m.sequencenumber = number;
  m.type = 1 + number % 3;
  m.eventtext = "Compressor " + std::to_string(number) + " tripped: motor protection switch released";
  m.originname = "Plant/Compressors";
  return m;
}

std::unique_ptr<TDisplayWindow> MakeWindow(const std::filesystem::path& home) {
  TDisplayOptions options;
  options.home = home;
  options.program_folder = home;
  options.user_hive = std::make_unique<platform::IniFileHive>(home / "user.ini");
  options.player = std::make_unique<SilentPlayer>();
  options.send_reply = [](int, int) { return 0; };
  options.load_properties = false;
  auto window = std::make_unique<TDisplayWindow>(std::move(options));
  window->resize(1200, 800);
  window->show();
  return window;
}

// Runs an event loop, as the program's own, until `done` (checked every
// 2 ms) or 60 s.
bool RunUntil(const std::function<bool()>& done) {
  // A condition that already holds returns true without starting a loop or timer.
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  bool met = false;
  QObject::connect(&check, &QTimer::timeout, [&] {
    // The comma expression sets `met` before quitting. If the 60 s single shot ends the loop
    // instead, `met` stays false and the caller sees a timeout.
    if (done()) met = true, loop.quit();
  });
  check.start(2);
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  loop.exec();
  return met;
}

// The baseline sends the same alarm's pipe text to an echo server on a socket in a temporary
// directory and waits for the reply. No window is involved.
void BM_BareLocalSocketRoundTrip(benchmark::State& state) {
  telvar::testing::TempDir dir;
  EchoServer echo(dir.path() / "echo");
  TTelvarMessage record = Alarm(1);
  const std::string text = ToPipeText(record);
  for (auto _ : state) {
    if (!RoundTrip(dir.path() / "echo", text)) state.SkipWithError("round trip failed");
  }
}
BENCHMARK(BM_BareLocalSocketRoundTrip)->UseRealTime();

// Setup is untimed: home, scripted engine, window, queue creation, connection, and pushing all
// 1,000 records. Only the wait until the window lists 1,000 messages is timed.
void BM_TakeIn1000QueuedMessages(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    telvar::testing::TempDir home;
    ScriptedEngine engine(home.path() / "otvpipe");
    auto window = MakeWindow(home.path());
    engine.PushQueueCreated();
    // The engine must have nothing pending and the window must report it is connected. Otherwise
    // the timed part would include the connection.
    if (!RunUntil([&] { return engine.Pending() == 0 && window->EngineConnected(); })) state.SkipWithError("no queue");
    for (int i = 1; i <= 1000; ++i) engine.PushRecord(Alarm(i));
    state.ResumeTiming();
    if (!RunUntil([&] { return window->Messages().size() == 1000; })) state.SkipWithError("not all shown");
  }
}
// `Iterations(2)` adds "/iterations:2" to the reported name, and main looks it up under that name.
BENCHMARK(BM_TakeIn1000QueuedMessages)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// A window with 1,200 entries, filled through its socket once.
struct FullWindow {
  telvar::testing::TempDir home;
  std::unique_ptr<ScriptedEngine> engine;
  std::unique_ptr<TDisplayWindow> window;
  // The window is built and filled before the benchmark loop, so none of this is timed. The result
  // of RunUntil is not checked, and construction carries on after 60 s whatever the count.
  FullWindow() {
    engine = std::make_unique<ScriptedEngine>(home.path() / "otvpipe");
    window = MakeWindow(home.path());
    engine->PushQueueCreated();
    for (int i = 1; i <= 1200; ++i) engine->PushRecord(Alarm(i));
    RunUntil([&] { return window->Messages().size() == 1200; });
    window->ShowPage(1);
  }
};

void BM_SheetInsertWith1200Entries(benchmark::State& state) {
  FullWindow full;
  display::TDisplayViews& views = *full.window;
  // Numbers start above 5,000, so inserted messages never share a number with the 1..1200 already
  // on the sheets.
  int number = 5000;
  for (auto _ : state) {
    const TTelvarMessage message = Alarm(++number);
    views.InsertMessage(message);
    state.PauseTiming();
    // Removal is untimed and brings the sheets back to 1,200 entries, so every timed insert meets
    // the same size.
    views.RemoveMessage(message);
    state.ResumeTiming();
  }
  state.counters["rows"] = full.window->Sheet(display::TSheet::kAll)->rowCount();
}
BENCHMARK(BM_SheetInsertWith1200Entries)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SheetUpdateWith1200Entries(benchmark::State& state) {
  FullWindow full;
  display::TDisplayViews& views = *full.window;
  TTelvarMessage message = Alarm(600);  // a row in the middle of every sheet
  int status = 0;
  for (auto _ : state) {
    // The status alternates 1, 4, 1, 4, so each update writes a value different from the row's
    // last one.
    message.status = (status++ % 2 == 0) ? 1 : 4;
    views.UpdateMessage(message);
  }
}
BENCHMARK(BM_SheetUpdateWith1200Entries)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace telvar::bench

int main(int argc, char** argv) {
  // The last argument 0 keeps any QT_QPA_PLATFORM already set. The platform is read when
  // QApplication is built, so this must come first.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  telvar::bench::FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // UseRealTime adds "/real_time" to each name. A result is null when a filter kept its benchmark
  // from running, and the printing below skips it.
  const auto* bare = reporter.Find("BM_BareLocalSocketRoundTrip/real_time");
  const auto* take = reporter.Find("BM_TakeIn1000QueuedMessages/iterations:2/real_time");
  const auto* insert = reporter.Find("BM_SheetInsertWith1200Entries/real_time");
  const auto* update = reporter.Find("BM_SheetUpdateWith1200Entries/real_time");
  if (take != nullptr) {
    std::printf("1,000 queued messages shown in %.2f s (target 3 s)", take->real_seconds);
    // For example, 1.5 s taken against a 50 us round trip prints 30000.
    if (bare != nullptr) std::printf(", %.0f bare round trips' worth", take->real_seconds / bare->real_seconds);
    std::printf("\n");
  }
  if (insert != nullptr) std::printf("insert with 1,200 entries: %.3f ms (target 5 ms)\n", insert->real_seconds * 1e3);
  if (update != nullptr) std::printf("update with 1,200 entries: %.3f ms (target 5 ms)\n", update->real_seconds * 1e3);
  benchmark::Shutdown();
  return 0;
}
