#pragma once
// Baselines of the local-socket benchmarks: a bare SOCK_SEQPACKET echo server
// (one connection at a time, one thread), its round trip, and the least
// dispatch logic behind the pipe server (a handler that only numbers), and
// the rate of round trips from several client threads.
#include <poll.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/message.h"
#include "engine/pipe_request_handler.h"
#include "platform/local_socket.h"

namespace telvar::bench {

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
  // Processor time the server's thread has used so far, in seconds.
  double CpuSeconds() {
    clockid_t clock;
    timespec used{};
    if (::pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || ::clock_gettime(clock, &used) != 0) return 0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
  }

 private:
  void Run() {
    using namespace std::chrono_literals;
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

// Connect, one message each way, close. Against an echo server this is the
// bare round trip; against the pipe server a request and its answer.
inline bool RoundTrip(const std::filesystem::path& path, const std::string& text, std::string* error = nullptr) {
  using namespace std::chrono_literals;
  std::string reason, answer;
  platform::LocalConnectStatus status;
  auto connection = platform::LocalConnection::Connect(path, 4000ms, &status, &reason);
  bool ok = connection != nullptr && connection->Send(text, 4000ms, &reason) &&
            connection->Receive(&answer, 4095, 4000ms, nullptr, &reason) == platform::LocalReceiveStatus::kMessage;
  if (!ok && error != nullptr) *error = reason;
  return ok;
}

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

// Runs `trip` `count` times on each of `threads` threads; calls per second.
// `trip` gets a number unique to the call and says whether it succeeded.
inline double Rate(int threads, int count, const std::function<bool(int)>& trip) {
  std::atomic<int> failures{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < count; ++i)
        if (!trip(t * count + i)) ++failures;
    });
  }
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failures > 0) std::printf("  (%d calls failed)\n", failures.load());
  return threads * count / seconds;
}

}  // namespace telvar::bench
