// The engine as a real process (telvarengine with the fake driver, SQLite in
// a temporary home). Prints:
// - intake: posts (request 16, answer 17) per second from 2 client threads,
//   in rounds, each round against a bare single-threaded SOCK_SEQPACKET echo
//   server, the pipe server alone (a handler that only numbers) and the whole
//   engine (each message also placed, shown to operators and stored), every
//   one driven by the same client with the same prepared post; the ratios to
//   the bare server per round and of the medians (target: the engine
//   >= 0.5 x the bare server);
// - _SendTelvarErrorMessage round trips per second from one thread to the
//   whole engine, and the ratio to the bare round trip from one thread (the
//   library's own target is shown by bench/pipe against the server alone);
// - the time from a post to the fake driver's SendMessage for the first
//   recipient: median while idle (target < 10 ms) and 99th percentile at
//   1,000 posts per second (target < 150 ms);
// - the engine's resident size with 9,999 open messages (target < 100 MiB).
// Run as `engine_bench intake` for the intake rounds alone, `engine_bench
// library` for the client library's round trips alone.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

#include "api/qarntlvr.h"
#include "bench/common/socket_baselines.h"
#include "engine/pipe_server.h"
#include "bench/common/post_to_send.h"
#include "engine/tests/engine_instance.h"
#include "platform/local_socket.h"
#include "testing/temp_dir.h"

namespace {

using namespace telvar;
using namespace telvar::testing;
using telvar::bench::Alarm;
using telvar::bench::Latencies;
using telvar::bench::NowUs;
using telvar::bench::Percentile;
using telvar::bench::SendTimes;
using telvar::bench::EchoServer;
using telvar::bench::NumberingHandler;
using telvar::bench::RoundTrip;
using telvar::bench::Rate;
using namespace std::chrono_literals;


// An engine with monitor L1 and level PUMPS, with recipient Alice (send order
// 0) on the fake driver or without recipients. The fake driver reads its
// control file and appends to its logs on every call: the intake figures are
// taken without it, so they show the engine and not the test driver.
std::unique_ptr<EngineInstance> StartEngine(bool send_times, bool with_recipient = true) {
  auto engine = std::make_unique<EngineInstance>();
  ConfigBuilder config = engine->NewConfig();
  config.Recipient("R1", "Alice", 0xF6);
  std::string plant = config.AddLevel("", {.name = "Plant", .driver_id = "D1"});
  std::string pumps = config.AddLevel(plant, {.name = "Pumps", .code = "PUMPS"});
  if (with_recipient) config.AddLevelRecipient(pumps, "R1", 0, 0xFF);
  engine->StoreConfig(config);
  if (send_times) engine->fake().Set("send_times", "1");
  if (!engine->Start()) throw std::runtime_error("the engine did not start");
  return engine;
}

// Processor time (user and system) the process has used so far, in seconds.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold spaces) start past its ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::uint64_t ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

}  // namespace

// With the argument "intake" only the intake rounds run, with "library"
// only the client library's round trips.
int main(int argc, char** argv) {
  const std::string_view only = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  TempDir dir;
  EchoServer echo(dir.path() / "echo");
  const std::string text = ToPipeText(Alarm(0));

  if (only.empty() || only == "intake") {
    // Intake from two client threads: the bare server, the pipe server alone
    // and the whole engine, in short rounds that take turns (the order turns
    // too), so that a machine shared with other work weighs on every figure
    // alike. One engine takes every round's posts: they stay open, and it holds
    // at most 9,999.
    {
      TTelvarMessage request = Alarm(0);
      request.pipepid = ::getpid();
      request.pipeaction = kPipeAccept;
      const std::string post = ToPipeText(request);
      constexpr int kRounds = 16;
      constexpr int kPostsPerThread = 300;
      NumberingHandler handler;
      TDispatchList dispatch_list;
      PipeServerSettings settings;
      settings.path = dir.path() / "otvpipe";
      TTelvarPipeServer server(dispatch_list, &handler, settings);
      server.Resume();
      if (!server.WaitUntilListening(10s)) {
        std::printf("the pipe server did not listen: %s\n", server.LastError().c_str());
        return 1;
      }
      auto engine = StartEngine(false, false);
      const pid_t engine_pid = engine->process()->pid();
      const double engine_cpu_before = ProcessCpuSeconds(engine_pid);
      const double echo_cpu_before = echo.CpuSeconds();
      const std::filesystem::path targets[3] = {dir.path() / "echo", settings.path, engine->pipe_path()};
      std::vector<double> rates[3];  // bare server, pipe server, engine
      for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
          const int kind = (round + turn) % 3;
          rates[kind].push_back(Rate(2, kPostsPerThread, [&](int) { return RoundTrip(targets[kind], post); }));
        }
        std::printf("intake round %d, posts/s from 2 threads: bare server %.0f, pipe server %.0f (%.2f x bare), "
                    "engine %.0f (%.2f x bare)\n",
                    round + 1, rates[0].back(), rates[1].back(), rates[1].back() / rates[0].back(), rates[2].back(),
                    rates[2].back() / rates[0].back());
      }
      const double bare = Percentile(rates[0], 0.5), pipe = Percentile(rates[1], 0.5),
                   whole = Percentile(rates[2], 0.5);
      std::printf("intake, medians of %d rounds, posts/s from 2 threads: bare server %.0f, pipe server %.0f "
                  "(%.2f x bare), engine %.0f: engine/bare %.2f (target >= 0.5)\n",
                  kRounds, bare, pipe, pipe / bare, whole, whole / bare);
      // Processor time per post, which neighbours on a shared machine do not
      // change as they change the rates: the engine's (every thread, its store
      // writing the rounds' rows included) against the bare server's thread.
      // The engine's count runs on for the store's last passes, less what the
      // engine spends idle (its passes over the open messages) in that while,
      // measured just after.
      const double posts = 2.0 * kPostsPerThread * kRounds;
      std::this_thread::sleep_for(3s);
      const double engine_cpu_settled = ProcessCpuSeconds(engine_pid);
      std::this_thread::sleep_for(2s);
      const double idle_per_second = (ProcessCpuSeconds(engine_pid) - engine_cpu_settled) / 2.0;
      const double engine_us =
          (engine_cpu_settled - engine_cpu_before - idle_per_second * 3.0) / posts * 1e6;
      const double echo_us = (echo.CpuSeconds() - echo_cpu_before) / posts * 1e6;
      std::printf("intake, processor time per post: bare server %.1f us, engine %.1f us (every thread, storing "
                  "included): bare/engine %.2f\n",
                  echo_us, engine_us, echo_us / engine_us);
    }

  }
  if (only == "intake") return 0;

  // The client library from one thread.
  {
    auto engine = StartEngine(false, false);
    ::setenv("TELVAR_HOME", engine->home().c_str(), 1);
    TELVARAPIHANDLE* api = nullptr;
    if (_InitializeTelvarApi(&api, "bench") != TELVAR_OK) {
      std::printf("the client library did not open\n");
      return 1;
    }
    double bare = Rate(1, 4000, [&](int) { return RoundTrip(dir.path() / "echo", text); });
    double calls = Rate(1, 4000, [&](int) {
      int32_t number = -1;
      return _SendTelvarErrorMessage(api, 1, "nightly", &number, "backup of /srv failed") == TELVAR_OK;
    });
    _TerminateTelvarApi(api);
    std::printf("_SendTelvarErrorMessage to the engine: %.0f round trips/s, bare local socket: %.0f /s, ratio %.2f "
                "(bench/pipe: the library and pipe server alone)\n",
                calls, bare, calls / bare);
  }
  if (only == "library") return 0;

  // Post to send: idle, then at 1,000 posts per second.
  {
    auto engine = StartEngine(true);
    std::vector<double> idle = Latencies(*engine, engine->fake(), 200, 50);
    std::printf("post to send while idle: median %.2f ms, 99th percentile %.2f ms (target median < 10 ms)\n",
                Percentile(idle, 0.5), Percentile(idle, 0.99));
    std::vector<double> loaded = Latencies(*engine, engine->fake(), 5000, 1000);
    std::printf("post to send at 1000 posts/s: median %.2f ms, 99th percentile %.2f ms, %zu of 5000 sent "
                "(target 99th percentile < 150 ms)\n",
                Percentile(loaded, 0.5), Percentile(loaded, 0.99), loaded.size());
  }

  // Memory with 9,999 open messages.
  {
    auto engine = StartEngine(true);
    std::uint64_t before = ResidentKiB(engine->process()->pid());
    Rate(2, 9999 / 2, [&](int n) { return engine->Post(Alarm(n)).has_value(); });
    engine->Post(Alarm(9998));
    EngineInstance::WaitFor([&] { return SendTimes(engine->fake()).size() >= 9999; }, 120s);
    std::uint64_t after = ResidentKiB(engine->process()->pid());
    std::printf("resident size: %.1f MiB at start, %.1f MiB with 9,999 open messages (%zu dispatched) "
                "(target < 100 MiB)\n",
                static_cast<double>(before) / 1024, static_cast<double>(after) / 1024, SendTimes(engine->fake()).size());
  }
  return 0;
}
