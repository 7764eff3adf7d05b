// telvareditor's speed on a configuration of 200 recipients, 50 monitors and
// 500 levels in SQLite, on the offscreen platform:
// - opening it and showing the window (both trees and the first pages built)
//   should take under 1 s;
// - saving it (every driver, recipient and level written, then the one
//   transaction) should take under 1 s.
// The baseline is loading the same configuration into the store alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/common/figures_reporter.h"
#include "core/config/level.h"
#include "core/config/properties.h"
#include "editor/properties_form.h"
#include "platform/hive.h"
#include "testing/temp_dir.h"

namespace {

using namespace telvar;

// Each of the 50 monitors gets 10 levels, 500 levels in all.
constexpr int kRecipients = 200;
constexpr int kMonitors = 50;
constexpr int kLevelsPerMonitor = 10;  // 500 levels

std::string N(int n) { return std::to_string(n); }

// An installation home whose SQLite database holds the whole configuration.
class Installation {
 public:
  // Drivers and recipients are written first, then the level tree. The levels refer to drivers and
  // recipients only by the "D" and "R" ids formed below.
  Installation() {
    std::filesystem::create_directories(home_.path() / "database");
    TProperties properties(hive_, home_.path());
    for (int d = 0; d < 4; ++d) {
      TDriver driver;
      driver.id = properties.NewDriverID();
      driver.name = driver.module_name = "QX_DRV" + N(d);
      driver.flags = 0x11;
      driver.summary = "Driver " + N(d);
      driver.properties_document = "<?xml version=\"1.0\"?>\n<properties driver=\"qx_fake\" port=\"" + N(d) + "\"/>";
      properties.WriteDriver(driver);
    }
    for (int r = 0; r < kRecipients; ++r) {
      TRecipient recipient;
      recipient.id = properties.NewRecipientID();
      recipient.name = "Recipient " + N(r);
      // Recipients take the four drivers in turn: r = 0 gives D1, r = 5 gives D2.
      recipient.driver_id = "D" + N(1 + r % 4);
      recipient.flags = 0xF6;
      recipient.summary = "+49 170 " + N(1000000 + r);
      recipient.properties_document = "<properties driver=\"qx_sms\" phone=\"+49170" + N(r) + "\"/>";
      properties.WriteRecipient(recipient);
    }
    TLevel root(nullptr, "");
    for (int m = 0; m < kMonitors; ++m) {
      TLevel* monitor = root.AddChild("", properties, false);
      monitor->name = "Monitor " + N(m);
      monitor->driver_id = "D" + N(1 + m % 4);
      monitor->summary = "Plant section " + N(m);
      monitor->properties_document = "<properties driver=\"qx_serial\"/>";
      TLevel* parent = monitor;
      for (int l = 0; l < kLevelsPerMonitor; ++l) {
        // Levels 0, 3, 6 and 9 hang under the monitor, and each other level under the one before
        // it. Each monitor thus holds the chains 0-1-2, 3-4-5, 6-7-8 and a lone 9.
        TLevel* level = (l % 3 == 0 ? monitor : parent)->AddChild("", properties, false);
        level->name = "Level " + N(l);
        level->code = "C" + N(l);
        for (int k = 0; k < 2; ++k) {
          TLevelRecipient* recipient = level->AddLevelRecipient("", properties);
          // The index wraps at 200: m = 1, l = 2, k = 1 gives (7 + 6 + 1) % 200 = 14, so R15.
          recipient->recipient_id = "R" + N(1 + (m * 7 + l * 3 + k) % kRecipients);
          recipient->send_order = k;
        }
        parent = level;
      }
    }
    // The tree is written into the store, and then the store's Save commits. A failed Save is only
    // printed, and the benchmarks' own count checks then skip.
    root.Save(properties);
    if (properties.Save() != kResultDone) std::fprintf(stderr, "seeding failed: %s\n", properties.LastError().c_str());
  }

  const std::filesystem::path& Home() const { return home_.path(); }
  platform::IniFileHive& Hive() { return hive_; }

  editor::TTelvarPropertiesForm::Options Options() const {
    editor::TTelvarPropertiesForm::Options options;
    options.home = home_.path();
    options.program_folder = home_.path();
    options.machine_hive = platform::OpenMachineHiveAt(home_.path());
    options.running_names = [] { return std::vector<std::string>{}; };
    return options;
  }

 private:
  testing::TempDir home_;
  // Members start in declaration order, so `home_` already has its path when this hive is built
  // from it.
  platform::IniFileHive hive_{home_.path() / "machine.ini"};
};

// A function-local static is seeded on the first call, inside whichever benchmark runs first and
// before its timed loop. All three benchmarks then share the one database.
Installation& SharedInstallation() {
  static Installation installation;
  return installation;
}

// Each iteration reads drivers, recipients and the level tree into a fresh store. It checks for
// 200 recipients and 50 top-level levels.
void BM_LoadIntoTheStore(benchmark::State& state) {
  Installation& installation = SharedInstallation();
  for (auto _ : state) {
    TProperties properties(installation.Hive(), installation.Home());
    TDriverList drivers;
    properties.ReadDrivers(drivers, false);
    TRecipientList recipients;
    properties.ReadRecipients(recipients);
    TLevel root(nullptr, "");
    root.Load(properties, false);
    if (recipients.size() != kRecipients || root.Children().size() != kMonitors) {
      state.SkipWithError("the configuration did not load completely");
    }
  }
}
BENCHMARK(BM_LoadIntoTheStore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenAndShowTheWindow(benchmark::State& state) {
  Installation& installation = SharedInstallation();
  // The form is built, started, shown and destroyed inside the timed part of each iteration. Only
  // the recipient check and hide are paused.
  for (auto _ : state) {
    editor::TTelvarPropertiesForm form(installation.Options());
    if (!form.Start()) state.SkipWithError("the editor did not start");
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) state.SkipWithError("the window was not shown");
    // Events queued by showing are run before timing stops.
    QApplication::processEvents();
    state.PauseTiming();
    if (form.Model().Recipients().size() != kRecipients) state.SkipWithError("recipients missing");
    form.hide();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenAndShowTheWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SaveTheConfiguration(benchmark::State& state) {
  Installation& installation = SharedInstallation();
  // The form is started once, outside the timed loop, and every iteration saves the same model.
  editor::TTelvarPropertiesForm form(installation.Options());
  if (!form.Start()) state.SkipWithError("the editor did not start");
  for (auto _ : state) {
    // The model is marked changed before each Save, so every iteration has something to save. Any
    // result other than kResultDone skips with the model's error text.
    form.Model().MarkChanged();
    if (form.Model().Save() != kResultDone) state.SkipWithError(form.Model().LastError().c_str());
  }
}
BENCHMARK(BM_SaveTheConfiguration)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  telvar::bench::FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto* load = reporter.Find("BM_LoadIntoTheStore/real_time");
  const auto* open = reporter.Find("BM_OpenAndShowTheWindow/iterations:5/real_time");
  const auto* save = reporter.Find("BM_SaveTheConfiguration/iterations:5/real_time");
  if (open != nullptr) {
    std::printf("window opened and shown in %.0f ms (target 1000 ms)", open->real_seconds * 1e3);
    // For example, a 0.4 s open against a 0.05 s load prints 8.0.
    if (load != nullptr) std::printf(", %.1f store loads' worth", open->real_seconds / load->real_seconds);
    std::printf("\n");
  }
  if (save != nullptr) {
    std::printf("configuration saved in %.0f ms (target 1000 ms)", save->real_seconds * 1e3);
    if (load != nullptr) std::printf(", %.1f store loads' worth", save->real_seconds / load->real_seconds);
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
