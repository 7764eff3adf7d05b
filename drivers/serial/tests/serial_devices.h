#pragma once
// Simulated devices for the serial driver's tests: the far end of a
// pseudo-terminal or of a TCP connection on 127.0.0.1, reading and writing
// lines with deadlines.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/tcp_stream.h"

namespace telvar::serial::testdevices {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kDeadline{8000};

// Reads up to and including `end`; the line without it, or what came before
// the deadline.
inline std::string ReadLine(platform::ByteStream& stream, char end = '\r',
                            std::chrono::milliseconds deadline = kDeadline) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    char byte = 0;
    auto r = stream.Read(std::span<char>(&byte, 1), 50ms, 0ms);
    if (r.status == platform::StreamStatus::kClosed || r.status == platform::StreamStatus::kFailed) break;
    if (!r.ok() || r.count == 0) continue;
    if (byte == end) return line;
    line += byte;
  }
  return line;
}

// Everything that arrives within `window` (for "nothing was written").
inline std::string ReadFor(platform::ByteStream& stream, std::chrono::milliseconds window) {
  std::string got;
  char buffer[256];
  auto r = stream.ReadFor(std::span<char>(buffer, sizeof buffer), window);
  if (r.count > 0) got.append(buffer, r.count);
  return got;
}

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds deadline = kDeadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);  // re-check the observable condition
  }
  return true;
}

// A device server that the driver connects to as a TCP client.
struct TcpDevice {
  std::unique_ptr<platform::TcpListener> listener;
  std::unique_ptr<platform::TcpConnection> connection;
  TcpDevice() {
    std::string error;
    listener = platform::TcpListener::Listen("127.0.0.1", 0, &error);
    if (!listener) throw std::runtime_error(error);
  }
  int Port() const { return listener->Port(); }
  void Accept() {
    std::string error;
    connection = listener->Accept(kDeadline, &error);
    if (!connection) throw std::runtime_error("no connection: " + error);
  }
};

// A device that answers command lines (ended by CR) on `stream` in the
// background: `answer` gets each command and returns the answer line without
// its end character, or nothing to stay silent. Records every command.
class AnsweringDevice {
 public:
  using Answer = std::function<std::string(const std::string& command, bool& silent)>;
  AnsweringDevice(platform::ByteStream& stream, Answer answer)
      : stream_(stream), answer_(std::move(answer)), thread_([this](std::stop_token stop) { Run(stop); }) {}
  ~AnsweringDevice() {
    thread_.request_stop();
    thread_.join();
  }
  std::vector<std::string> Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  void Run(std::stop_token stop) {
    std::string line;
    while (!stop.stop_requested()) {
      char byte = 0;
      auto r = stream_.Read(std::span<char>(&byte, 1), 20ms, 0ms);
      if (r.status == platform::StreamStatus::kClosed || r.status == platform::StreamStatus::kFailed) return;
      if (!r.ok() || r.count == 0) continue;
      if (byte != '\r') {
        line += byte;
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        commands_.push_back(line);
      }
      bool silent = false;
      std::string reply = answer_(line, silent);
      if (!silent) stream_.WriteAll(reply + "\r", 1s);
      line.clear();
    }
  }

  platform::ByteStream& stream_;
  Answer answer_;
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::jthread thread_;
};

}  // namespace telvar::serial::testdevices
