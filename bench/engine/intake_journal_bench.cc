// What the intake journal costs. Prints, from one run (this machine is shared
// and noisy: compare the ratios, not the rates of different runs):
// - posts (request 16, answer 17) per second from 2 client threads to a bare
//   single-threaded SOCK_SEQPACKET echo server (the baseline);
// - the same to the whole engine (telvarengine, SQLite, fake driver), whose
//   every accepted post is written to the journal before it is answered,
//   and with IntakeSync=1 (a group-committed fdatasync before the answer);
// - the journal alone: appends per second from 2 threads, and the time one
//   append takes, without and with sync; the engine without its journal
//   would save about that time per post.
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "bench/common/post_to_send.h"
#include "bench/common/socket_baselines.h"
#include "engine/intake/intake_journal.h"
#include "engine/tests/engine_instance.h"
#include "platform/hive.h"
#include "testing/temp_dir.h"

namespace {

using namespace telvar;
using namespace telvar::testing;
using telvar::bench::Alarm;
using telvar::bench::EchoServer;
using telvar::bench::RoundTrip;
using telvar::bench::Rate;
using namespace std::chrono_literals;


std::unique_ptr<EngineInstance> StartEngine(bool sync) {
  auto engine = std::make_unique<EngineInstance>();
  ConfigBuilder config = engine->NewConfig();
  std::string plant = config.AddLevel("", {.name = "Plant", .driver_id = "D1"});
  config.AddLevel(plant, {.name = "Pumps", .code = "PUMPS"});
  engine->StoreConfig(config);
  if (sync) engine->hive().Write(platform::kTelvarSection, "IntakeSync", "1");
  if (!engine->Start()) throw std::runtime_error("the engine did not start");
  return engine;
}

double JournalRate(const std::filesystem::path& folder, bool sync, int count) {
  TIntakeJournalSettings settings;
  settings.folder = folder;
  settings.sync = sync;
  std::string error;
  auto journal = TIntakeJournal::Open(settings, {}, error);
  if (!journal) throw std::runtime_error(error);
  std::mutex acceptors;  // the dispatch list's lock in the engine
  const std::string payload = EncodeJournalPayload(Alarm(0));
  return Rate(2, count, [&](int) {
    std::uint64_t position;
    {
      std::lock_guard lock(acceptors);
      position = journal->Reserve(payload.size());
    }
    return journal->Write(position, 1, payload);
  });
}

}  // namespace

int main() {
  TempDir dir;
  EchoServer echo(dir.path() / "echo");
  const std::string text = ToPipeText(Alarm(0));
  constexpr int kPosts = 4000, kSyncedPosts = 1000;

  const double bare = Rate(2, kPosts, [&](int) { return RoundTrip(dir.path() / "echo", text); });
  double engine_posts = 0, synced_posts = 0;
  {
    auto engine = StartEngine(false);
    engine_posts = Rate(2, kPosts, [&](int n) { return engine->Post(Alarm(n)).has_value(); });
  }
  {
    auto engine = StartEngine(true);
    synced_posts = Rate(2, kSyncedPosts, [&](int n) { return engine->Post(Alarm(n)).has_value(); });
  }
  const double bare_after = Rate(2, kPosts, [&](int) { return RoundTrip(dir.path() / "echo", text); });
  const double journal = JournalRate(dir.path() / "journal", false, 50000);
  const double journal_synced = JournalRate(dir.path() / "journal-sync", true, 1000);

  std::printf("bare echo server, 2 threads: %.0f /s (before) %.0f /s (after)\n", bare, bare_after);
  std::printf("engine with the journal, posts from 2 threads: %.0f /s, ratio to bare %.2f\n", engine_posts,
              engine_posts / bare);
  std::printf("engine with IntakeSync=1, posts from 2 threads: %.0f /s, ratio to bare %.3f\n", synced_posts,
              synced_posts / bare);
  std::printf("journal alone, appends from 2 threads: %.0f /s (%.2f us of wall time per append, %.1f%% of that "
              "of an engine post)\n",
              journal, 1e6 / journal, 100.0 * engine_posts / journal);
  std::printf("journal alone with sync, appends from 2 threads: %.0f /s (%.3f ms of wall time per append)\n",
              journal_synced, 1e3 / journal_synced);
  std::printf("engine without the journal (estimate: an engine post less one append): %.0f /s, ratio to bare %.2f\n",
              1.0 / (1.0 / engine_posts - 1.0 / journal), 1.0 / (1.0 / engine_posts - 1.0 / journal) / bare);
  return 0;
}
