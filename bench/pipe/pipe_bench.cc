// _SendTelvarErrorMessage round trips per second from one thread, through the
// engine's pipe server, and the ratio to the bare local-socket round trip
// (connect, one message each way, close) measured in the same run. Target:
// at least 0.5.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "api/qarntlvr.h"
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

// Answers every connection with its own message, one connection at a time.
class EchoServer {
 public:
  explicit EchoServer(const std::filesystem::path& path) {
    std::string error;
    listener_ = platform::LocalListener::Listen(path, {}, &error);
    if (listener_ == nullptr) throw std::runtime_error(error);
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    stop_.Signal();
    thread_.join();
  }

 private:
  void Run() {
    for (;;) {
      pollfd fds[2] = {{stop_.fd(), POLLIN, 0}, {listener_->fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents != 0) return;
      std::string error, text;
      auto connection = listener_->TryAccept(&error);
      if (connection == nullptr) continue;
      if (connection->Receive(&text, 4095, 4000ms, nullptr, &error) == platform::LocalReceiveStatus::kMessage)
        connection->Send(text, 4000ms, &error);
    }
  }
  std::unique_ptr<platform::LocalListener> listener_;
  platform::WakeEvent stop_;
  std::thread thread_;
};

// The least dispatch logic that acknowledges a new message with a number.
class NumberingHandler final : public PipeRequestHandler {
 public:
  std::optional<TTelvarMessage> Accept(TTelvarMessage request) override {
    request.sequencenumber = next_.fetch_add(1) % 9999 + 1;
    return request;
  }
  std::optional<TTelvarMessage> Query(const TTelvarMessage&) override { return std::nullopt; }
  std::unique_ptr<PipeClientQueue> OpenClientQueue(int) override { return nullptr; }

 private:
  std::atomic<int> next_{0};
};

void BM_BareLocalSocketRoundTrip(benchmark::State& state) {
  testing::TempDir dir;
  EchoServer server(dir.path() / "echo");
  const std::string text = SampleText();
  for (auto _ : state) {
    std::string error, answer;
    platform::LocalConnectStatus status;
    auto connection = platform::LocalConnection::Connect(dir.path() / "echo", 4000ms, &status, &error);
    if (connection == nullptr || !connection->Send(text, 4000ms, &error) ||
        connection->Receive(&answer, 4095, 4000ms, nullptr, &error) != platform::LocalReceiveStatus::kMessage) {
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
  NumberingHandler handler;
  TDispatchList dispatch_list;
  TClientQueueList client_queues;
  PipeServerSettings settings;
  settings.path = home.path() / "otvpipe";
  TTelvarPipeServer server(dispatch_list, client_queues, &handler, settings);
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

// Keeps the time per round trip of each benchmark for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
        seconds_per_trip_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
  }
  void PrintRatio() const {
    auto bare = seconds_per_trip_.find("BM_BareLocalSocketRoundTrip/real_time");
    auto api = seconds_per_trip_.find("BM_SendTelvarErrorMessage/real_time");
    if (bare == seconds_per_trip_.end() || api == seconds_per_trip_.end()) return;
    std::printf("_SendTelvarErrorMessage: %.0f round trips/s, bare local socket: %.0f/s, ratio %.2f (target >= 0.5)\n",
                1.0 / api->second, 1.0 / bare->second, bare->second / api->second);
  }

 private:
  std::map<std::string, double> seconds_per_trip_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
