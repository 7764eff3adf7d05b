// Two speeds of the configuration store, each with a baseline of this run:
// - a whole configuration load (values, drivers, recipients, level tree) of
//   200 recipients, 50 monitors and 500 levels from SQLite, against reading
//   the property tables alone (target: under 100 ms);
// - the engine's "is the recipient scheduled now?" on a text of 100
//   subjects, against a fresh parse of the text per answer (target: at least
//   20,000 answers per second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/figures_reporter.h"
#include "core/config/level.h"
#include "core/config/properties.h"
#include "core/schedule/schedule.h"
#include "platform/clock.h"
#include "platform/hive.h"
#include "testing/temp_dir.h"

namespace {

using namespace telvar;

// These sizes drive both the seeding and the completeness check in BM_LoadConfiguration, which
// expects 1 + 50 * (1 + 10) = 551 levels counting the root.
constexpr int kRecipients = 200;
constexpr int kMonitors = 50;
constexpr int kLevelsPerMonitor = 10;  // 500 levels
// The schedule text holds subjects R1 to R100; both schedule benchmarks ask about exactly these
// ids.
constexpr int kSubjects = 100;

std::string N(int n) { return std::to_string(n); }

// 100 recipient subjects: a weekday bracket, a weekend bracket and a few manual hours each.
std::string ScheduleText(TDateTime today) {
  std::string text;
  // Each subject gets a section [Rs] with four MT entries, whose letter alternates (C for even k,
  // B for odd k), and two brackets, 0 and 1.
  for (int s = 1; s <= kSubjects; ++s) {
    text += "[R" + N(s) + "]\nName=Recipient " + N(s) + "\nTrig=0\n";
    for (int k = 0; k < 4; ++k) {
      // Dates spread by k * 3 + s % 5 days from today; for subject 7 and k 2 this gives "C_" with
      // today + 8 at hour (7 + 10) % 24 = 17.
      text += "MT" + N(k) + "=" + (k % 2 ? "B" : "C") + "_" + FormatDate(today + k * 3 + s % 5) + " " +
              FormatTime(EncodeTime((s + k * 5) % 24, 0, 0)) + "\n";
    }
    text += "Enabled0=1\nToSave0=1\nDuration0=5\nFrequency0=1\nStartDate0=2024/01/01\nStartTime0=08:00:00\n"
            "EndTime0=17:00:00\n";
    // Bracket 1's frequency cycles through 1 to 3 with the subject: subject 5 gets 1 + 5 % 3 = 3.
    text += "Enabled1=1\nToSave1=1\nDuration1=2\nFrequency1=" + N(1 + s % 3) +
            "\nStartDate1=2024/01/06\nStartTime1=10:00:00\nEndTime1=14:00:00\n";
  }
  return text;
}

// An installation home whose SQLite database holds the whole configuration.
class Installation {
 public:
  // Seeds the database in this order: four drivers, 200 recipients referring to driver ids D1 to
  // D4 by r % 4, and 50 monitors with ten levels each, each level holding two recipients. The
  // schedule text is set last, and properties.Save() stores everything.
  Installation() {
    std::filesystem::create_directories(home_.path() / "database");
    TProperties properties(hive_, home_.path());
    for (int d = 0; d < 4; ++d) {
      TDriver driver;
      driver.id = properties.NewDriverID();
      driver.name = driver.module_name = "QX_DRV" + N(d);
      driver.flags = 0x11;
      driver.properties_document = "<?xml version=\"1.0\"?>\n<properties driver=\"qx_fake\" port=\"" + N(d) + "\"/>";
      properties.WriteDriver(driver);
    }
    for (int r = 0; r < kRecipients; ++r) {
      TRecipient recipient;
      recipient.id = properties.NewRecipientID();
      recipient.name = "Recipient " + N(r);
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
      monitor->properties_document = "<properties driver=\"qx_serial\"/>";
      TLevel* parent = monitor;
      for (int l = 0; l < kLevelsPerMonitor; ++l) {
        // Levels 0, 3, 6 and 9 hang off the monitor and the others off the previous level, so each
        // monitor holds short chains of depth up to three.
        TLevel* level = (l % 3 == 0 ? monitor : parent)->AddChild("", properties, false);
        level->name = "Level " + N(l);
        level->use_parent = l % 2 == 0;
        for (int k = 0; k < 2; ++k) {
          TLevelRecipient* recipient = level->AddLevelRecipient("", properties);
          // Recipient ids wrap around the 200 recipients: monitor 2, level 4, k 1 gives R(1 + (14
          // + 12 + 1) % 200) = R28.
          recipient->recipient_id = "R" + N(1 + (m * 7 + l * 3 + k) % kRecipients);
          recipient->send_order = k;
        }
        parent = level;
      }
    }
    root.Save(properties);
    properties.EditSchedules(ScheduleKind::kRecipients).SetText(ScheduleText(DateOf(Now(platform::SystemClock()))));
    // A failed save is only printed; the broken seed then shows up as the SkipWithError in
    // BM_LoadConfiguration.
    if (properties.Save() != kResultDone) std::fprintf(stderr, "seeding failed: %s\n", properties.LastError().c_str());
  }

  platform::IniFileHive& Hive() { return hive_; }
  const std::filesystem::path& Home() const { return home_.path(); }

 private:
  testing::TempDir home_;
  // Declared after home_, so the TempDir already exists when the hive's path is built from it;
  // swapping the two members would break this.
  platform::IniFileHive hive_{home_.path() / "machine.ini"};
};

// Function-local static: the costly seeding runs once, on first use by any benchmark, and the
// temporary home lasts until the program exits.
Installation& SharedInstallation() {
  static Installation installation;
  return installation;
}

// Counts the level and all its descendants, so a bare root counts as 1.
int CountLevels(const TLevel& level) {
  int count = 1;
  for (const auto& child : level.Children()) count += CountLevels(*child);
  return count;
}

void BM_ReadPropertyTables(benchmark::State& state) {
  Installation& installation = SharedInstallation();
  for (auto _ : state) {
    // The baseline builds its database reader anew each iteration, as BM_LoadConfiguration builds
    // its TProperties anew.
    TDatabaseParams database(installation.Hive(), installation.Home());
    benchmark::DoNotOptimize(database.LoadProperties());
  }
}
BENCHMARK(BM_ReadPropertyTables)->Unit(benchmark::kMillisecond);

void BM_LoadConfiguration(benchmark::State& state) {
  Installation& installation = SharedInstallation();
  for (auto _ : state) {
    TProperties properties(installation.Hive(), installation.Home());
    TDriverList drivers;
    properties.ReadDrivers(drivers, false);
    TRecipientList recipients;
    properties.ReadRecipients(recipients);
    TLevel root(nullptr, "");
    root.Load(properties, true);
    // A partial load would make the timing meaningless, so it is flagged as an error, and the
    // FiguresReporter then keeps no figures for it.
    if (recipients.size() != kRecipients || CountLevels(root) != 1 + kMonitors * (1 + kLevelsPerMonitor)) {
      state.SkipWithError("the configuration did not load completely");
      break;
    }
  }
}
BENCHMARK(BM_LoadConfiguration)->Unit(benchmark::kMillisecond);

void BM_FreshParsePerAnswer(benchmark::State& state) {
  const platform::Clock& clock = platform::SystemClock();
  TDateTime now = Now(clock);
  std::string text = ScheduleText(DateOf(now));
  std::size_t i = 0;
  for (auto _ : state) {
    ++i;
    TSchedList list(clock);
    // i steps through the subjects and through 48 half-hour offsets: i = 50 asks about R51 at now
    // + 2/48 days, one hour ahead.
    bool active = list.LoadSchedule(text) && list.IsSubjectActive("R" + N(1 + i % kSubjects), now + (i % 48) / 48.0);
    benchmark::DoNotOptimize(active);
  }
  // Each iteration gives one answer, so items per second equals answers per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FreshParsePerAnswer);

void BM_RecipientScheduled(benchmark::State& state) {
  Installation& installation = SharedInstallation();
  // One TProperties answers every iteration, using the same ids and time offsets as the
  // fresh-parse baseline, so the two rates compare like with like.
  TProperties properties(installation.Hive(), installation.Home());
  TDateTime now = Now(platform::SystemClock());
  std::vector<std::string> ids;
  for (int s = 1; s <= kSubjects; ++s) ids.push_back("R" + N(s));
  std::size_t i = 0;
  for (auto _ : state) {
    ++i;
    benchmark::DoNotOptimize(properties.IsRecipientScheduled(ids[i % kSubjects], now + (i % 48) / 48.0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecipientScheduled);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  telvar::bench::FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Real seconds per iteration, or 0 when the benchmark was filtered out or failed; 0 suppresses
  // the summary line that needs it.
  auto seconds = [&](const char* name) {
    const auto* figures = reporter.Find(name);
    return figures == nullptr ? 0.0 : figures->real_seconds;
  };
  double tables = seconds("BM_ReadPropertyTables"), load = seconds("BM_LoadConfiguration");
  double fresh = seconds("BM_FreshParsePerAnswer"), cached = seconds("BM_RecipientScheduled");
  if (tables > 0 && load > 0) {
    std::printf("configuration load: %.1f ms (target < 100 ms), %.2fx the property tables alone (%.1f ms)\n",
                load * 1e3, load / tables, tables * 1e3);
  }
  if (fresh > 0 && cached > 0) {
    // Inverting seconds per answer gives answers per second; for example, 20 us per answer is 1 /
    // 20e-6 = 50,000/s, and fresh / cached is how many times faster the stored schedule answers.
    std::printf("recipient scheduled: %.0f answers/s (target >= 20000), %.1fx a fresh parse per answer (%.0f/s)\n",
                1.0 / cached, fresh / cached, 1.0 / fresh);
  }
  benchmark::Shutdown();
  return 0;
}
