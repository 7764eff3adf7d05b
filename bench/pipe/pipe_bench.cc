// _SendTelvarErrorMessage round trips per second from one thread, through the
// engine's pipe server, and the ratio to the bare local-socket round trip
// (connect, one message each way, close) measured in the same run. Target:
// at least 0.5.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "api/qarntlvr.h"
#include "bench/common/figures_reporter.h"
#include "bench/common/socket_baselines.h"
#include "core/message.h"
#include "engine/pipe_server.h"
#include "platform/local_socket.h"
#include "testing/temp_dir.h"

namespace {

using namespace telvar;
using namespace std::chrono_literals;

// A record of the size a client sends.
std::string SampleText() {
  TTelvarMessage record;
  record.pipepid = 1234;
  record.pipeaction = kPipeAccept;
  record.origincode = "LM/backup/nightly";
  record.eventtext = "backup of /srv failed";
  return ToPipeText(record);
}

void BM_BareLocalSocketRoundTrip(benchmark::State& state) {
  testing::TempDir dir;
  bench::EchoServer server(dir.path() / "echo");
  const std::string text = SampleText();
  for (auto _ : state) {
    std::string error;
    if (!bench::RoundTrip(dir.path() / "echo", text, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareLocalSocketRoundTrip)->UseRealTime();

void BM_SendTelvarErrorMessage(benchmark::State& state) {
  testing::TempDir home;
  std::ofstream(home.path() / "machine.ini") << "[Software\\QARN\\qarnTelvar]\nVersion=5.0\n";
  ::setenv("TELVAR_HOME", home.path().c_str(), 1);
  bench::NumberingHandler handler;
  TDispatchList dispatch_list;
  PipeServerSettings settings;
  settings.path = home.path() / "otvpipe";
  TTelvarPipeServer server(dispatch_list, &handler, settings);
  server.Resume();
  if (!server.WaitUntilListening(10s)) {
    state.SkipWithError(server.LastError().c_str());
    return;
  }
  TELVARAPIHANDLE* api = nullptr;
  if (_InitializeTelvarApi(&api, "backup") != TELVAR_OK) {
    state.SkipWithError("the library did not open");
    return;
  }
  for (auto _ : state) {
    int32_t number = -1;
    if (_SendTelvarErrorMessage(api, 1, "nightly", &number, "backup of /srv failed") != TELVAR_OK) {
      state.SkipWithError("not acknowledged");
      break;
    }
    benchmark::DoNotOptimize(number);
  }
  state.SetItemsProcessed(state.iterations());
  _TerminateTelvarApi(api);
  ::unsetenv("TELVAR_HOME");
}
BENCHMARK(BM_SendTelvarErrorMessage)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto* bare = reporter.Find("BM_BareLocalSocketRoundTrip/real_time");
  const auto* api = reporter.Find("BM_SendTelvarErrorMessage/real_time");
  if (bare != nullptr && api != nullptr) {
    std::printf("_SendTelvarErrorMessage: %.0f round trips/s, bare local socket: %.0f/s, ratio %.2f (target >= 0.5)\n",
                1.0 / api->real_seconds, 1.0 / bare->real_seconds, bare->real_seconds / api->real_seconds);
  }
  benchmark::Shutdown();
  return 0;
}
