// Accepted message documents per second from 4 concurrent clients (each on
// its own kept-alive connection) through TTelvarHttpReceiver, and the ratio
// to a bare libmicrohttpd server with the same threading that answers 200 to
// every POST. Target: at least 0.5.
#include <benchmark/benchmark.h>
#include <microhttpd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/figures_reporter.h"
#include "core/message.h"
#include "engine/http/http_receiver.h"
#include "platform/tcp_stream.h"

namespace {

using namespace telvar;
using namespace std::chrono_literals;

constexpr int kClients = 4;
constexpr int kDocumentsPerClient = 200;

std::string Request() {
  TTelvarMessage record;
  record.sequencenumber = 42;
  record.originname = "plant/pump 3";
  record.eventtext = "Pressure low at pump 3, 2.1 bar";
  const std::string body = ToXmlDocument(record);
  // "EngineA:alarm-pw" in base64.
  return "POST /message.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
         "Authorization: Basic RW5naW5lQTphbGFybS1wdw==\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One answer on a kept-alive connection; its status code, 0 on failure.
int ReadAnswer(platform::TcpConnection& connection, std::string& pending) {
  char buffer[4096];
  for (;;) {
    const auto end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      const auto at = pending.find("Content-Length: ");
      const std::size_t length = at == std::string::npos || at > end ? 0 : std::strtoul(&pending[at + 16], nullptr, 10);
      if (pending.size() >= end + 4 + length) {
        const int status = std::atoi(pending.c_str() + 9);
        pending.erase(0, end + 4 + length);
        return status;
      }
    }
    const auto result = connection.Read(buffer, 5s, 0ms);
    if (!result.ok()) return 0;
    pending.append(buffer, result.count);
  }
}

// Every client sends its documents one after the other; false on any non-200.
bool RunClients(int port) {
  const std::string request = Request();
  std::atomic<bool> ok{true};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      std::string error, pending;
      auto connection = platform::TcpConnection::Connect("127.0.0.1", port, 5s, &error);
      if (!connection) {
        ok = false;
        return;
      }
      for (int i = 0; i < kDocumentsPerClient && ok; ++i) {
        if (!connection->WriteAll(request, 5s).ok() || ReadAnswer(*connection, pending) != 200) ok = false;
      }
    });
  }
  for (auto& client : clients) client.join();
  return ok;
}

MHD_Result BareAnswer(void*, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                      std::size_t* upload_data_size, void** context) {
  if (*context == nullptr) {
    *context = connection;
    return MHD_YES;
  }
  if (*upload_data_size > 0) {
    *upload_data_size = 0;
    return MHD_YES;
  }
  MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  const MHD_Result result = MHD_queue_response(connection, 200, response);
  MHD_destroy_response(response);
  return result;
}

void BM_BareServer(benchmark::State& state) {
  MHD_Daemon* daemon = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, 0,
                                        nullptr, nullptr, &BareAnswer, nullptr, MHD_OPTION_END);
  if (daemon == nullptr) {
    state.SkipWithError("bare server did not start");
    return;
  }
  const int port = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
  for (auto _ : state) {
    if (!RunClients(port)) {
      state.SkipWithError("a request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kClients * kDocumentsPerClient);
  MHD_stop_daemon(daemon);
}
BENCHMARK(BM_BareServer)->UseRealTime()->Unit(benchmark::kMillisecond);

class CountingPoster final : public MessagePoster {
 public:
  bool Post(TTelvarMessage&) override {
    ++count;
    return true;
  }
  std::atomic<long> count{0};
};

void BM_Receiver(benchmark::State& state) {
  TChannelCredentials credentials;
  credentials.Assign({{5, "", "EngineB", "reply-pw"}, {0, "L3", "EngineA", "alarm-pw"}});
  CountingPoster poster;
  TTelvarHttpReceiver receiver(credentials, poster, platform::SystemClock());
  HttpReceiverSettings settings;
  settings.port = 0;
  if (!receiver.Start(settings)) {
    state.SkipWithError(receiver.LastError().c_str());
    return;
  }
  for (auto _ : state) {
    if (!RunClients(receiver.Port())) {
      state.SkipWithError("a document was not accepted");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kClients * kDocumentsPerClient);
}
BENCHMARK(BM_Receiver)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  telvar::bench::FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto* bare = reporter.Find("BM_BareServer/real_time");
  const auto* receiver = reporter.Find("BM_Receiver/real_time");
  if (bare != nullptr && receiver != nullptr) {
    constexpr double documents = kClients * kDocumentsPerClient;
    std::printf("receiver: %.0f documents/s, bare server: %.0f/s, ratio %.2f (target >= 0.5)\n",
                documents / receiver->real_seconds, documents / bare->real_seconds,
                bare->real_seconds / receiver->real_seconds);
  }
  benchmark::Shutdown();
  return 0;
}
