#pragma once
// The background side of the serial driver in event mode:
//   - SerialDataThread reads lines from a serial port or a TCP client
//     connection into the received lines, and writes queued outgoing lines;
//   - TTCPServer accepts device connections and runs one TTCPClient thread
//     per connection, each adding its lines with its connection.
// Lines pass between these threads and the driver thread as ExchangeData in
// the two thread-safe lists below.
//
// Threads: each list has its own mutex; the receive thread publishes the
// current TCP client connection under the outgoing list's mutex. Waits are
// poll() on the stream and a wake-up descriptor, so queued lines go out at
// once and Stop returns promptly. Destroying a thread object stops it.
#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/serial/line_framing.h"
#include "drivers/serial/serial_data_link.h"
#include "platform/tcp_stream.h"

namespace telvar::serial {

// One line and the connection it came from (null: not from a connection).
struct ExchangeData {
  std::string text;
  std::shared_ptr<SocketHandle> socket;
};

// The received lines: appended by the receive threads, taken by the driver.
// Bounded, so that devices that talk faster than the driver reads cannot grow
// the engine's memory (see LineCollector for what a full list means).
class ReceivedLines {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;
  explicit ReceivedLines(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // False, and the line is dropped, when the list is full.
  bool Add(ExchangeData line);
  // Takes up to `count` of the oldest lines.
  std::vector<ExchangeData> Take(std::size_t count);
  std::size_t Size() const;
  // Waits until there is room for a line, the stop is requested or `timeout`
  // passes; true when there is room.
  bool WaitForRoom(std::stop_token stop, std::chrono::milliseconds timeout);

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any room_;
  std::deque<ExchangeData> lines_;  // guarded by mutex_
};

// A descriptor that a waiting thread polls beside its stream; Signal wakes it.
class Wakeup {
 public:
  Wakeup();  // throws std::system_error when no descriptor can be made
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  void Signal();
  void Drain();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The outgoing lines for a serial port (or a TCP link that is not read), and
// the current TCP client connection.
class OutgoingLines {
 public:
  explicit OutgoingLines(Wakeup& writer_wakeup) : wakeup_(writer_wakeup) {}

  // Queues `text` and waits until the receive thread has written it; after
  // `timeout` takes it back out and returns false.
  bool WriteAndWait(std::string text, std::chrono::milliseconds timeout);
  // Drops every queued line (waiting writers then fail at their time-out).
  void Clear();
  bool Empty() const;

  void Publish(std::shared_ptr<SocketHandle> connection);
  std::shared_ptr<SocketHandle> CurrentConnection() const;

 private:
  friend class SerialDataThread;
  struct Entry {
    std::uint64_t id;
    std::string text;
  };
  mutable std::mutex mutex_;
  std::condition_variable written_;
  std::list<Entry> lines_;
  std::uint64_t next_id_ = 1;
  std::shared_ptr<SocketHandle> current_;
  Wakeup& wakeup_;
};

// Frames bytes of a receive thread into the received lines (control bytes
// dropped, empty lines not kept, over-long lines dropped with a log entry).
// When the received lines are full, a collector given a stop token waits for
// room (its thread then reads nothing more, and a TCP device waits in flow
// control); one without drops the line with a log entry.
class LineCollector {
 public:
  LineCollector(const LinkSettings& settings, ReceivedLines* received, std::shared_ptr<SocketHandle> socket,
                std::optional<std::stop_token> wait_for_room = std::nullopt);
  void Push(const char* bytes, std::size_t count);

 private:
  LineFramer framer_;
  ReceivedLines* received_;
  std::shared_ptr<SocketHandle> socket_;
  std::optional<std::stop_token> wait_for_room_;
  bool reported_full_ = false;  // one log entry for each time the list fills up
};

class SerialDataThread {
 public:
  // `received` may be null (nothing is read then). The lists outlive the thread.
  SerialDataThread(const LinkSettings& settings, OutgoingLines* outgoing, ReceivedLines* received,
                   Wakeup* wakeup, LinkTimings timings = {});
  ~SerialDataThread();
  SerialDataThread(const SerialDataThread&) = delete;
  SerialDataThread& operator=(const SerialDataThread&) = delete;

  // Opens the link; false with ErrorText() when it cannot. Then starts the
  // thread, whether the open worked or not.
  bool Start();
  // Ends the connection (wakes a blocked read) and joins the thread.
  void Stop();
  const std::string& ErrorText() const { return open_error_; }

 private:
  void Run(std::stop_token stop);

  LinkSettings settings_;
  LinkTimings timings_;
  OutgoingLines* outgoing_;
  ReceivedLines* received_;
  Wakeup* wakeup_;
  SerialDataLink link_;
  std::string open_error_;
  std::jthread thread_;
};

// Limits of the TCP server, so that a flood of connections that send nothing
// can neither exhaust the process's threads and descriptors nor keep a real
// device out for long.
struct ServerLimits {
  // Connections served at once; one more is closed as soon as it is accepted.
  std::size_t max_connections = 64;
  // A connection that sends no byte for this long is closed; devices connect
  // again when they have something to say.
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(10)};
};

// Listens on a TCP port and reads lines from every device that connects.
class TTCPServer {
 public:
  TTCPServer(const LinkSettings& settings, ReceivedLines* received, ServerLimits limits = {});
  ~TTCPServer();
  TTCPServer(const TTCPServer&) = delete;
  TTCPServer& operator=(const TTCPServer&) = delete;

  // Listens on `listenaddress` (all local addresses when empty) at `tcpport`
  // (0: any free port, see Port()) and starts accepting. False with
  // ErrorText() when it cannot listen. When accepting fails (no descriptor
  // left) the server waits a moment before it tries again rather than spin.
  bool Start();
  // Stops accepting, ends every connection and joins all threads.
  void Stop();
  int Port() const { return port_; }
  const std::string& ErrorText() const { return error_text_; }
  std::size_t ConnectionCount() const;

 private:
  struct Client;
  void Accept(std::stop_token stop);
  void ReadClient(std::stop_token stop, Client* client);

  LinkSettings settings_;
  ReceivedLines* received_;
  ServerLimits limits_;
  int port_ = 0;
  std::string error_text_;
  std::unique_ptr<platform::TcpListener> listener_;
  mutable std::mutex clients_mutex_;
  std::list<std::unique_ptr<Client>> clients_;
  std::jthread accept_thread_;
};

}  // namespace telvar::serial
