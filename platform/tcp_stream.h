#pragma once
// TCP client connections and a listening server socket, as ByteStreams.
//
// Contract: objects are used by one thread at a time; every wait is a poll()
// with a time-out. Name resolution (getaddrinfo) is the one step that follows
// the system resolver's own time-outs.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_stream.h"

namespace telvar::platform {

// The ports a connection can go to: Connect refuses any other.
inline constexpr int kFirstTcpPort = 1, kLastTcpPort = 65535;

class TcpConnection final : public FdStream {
 public:
  // Connects to host:port within `timeout`, trying each address the host
  // resolves to. On failure returns null and puts a reason into *error:
  // "cannot resolve host 'x': ...", "connection to 127.0.0.1:9 refused",
  // "connection to h:p timed out after 3000 ms".
  static std::unique_ptr<TcpConnection> Connect(const std::string& host, int port, std::chrono::milliseconds timeout,
                                                std::string* error);
  // Takes over an accepted socket.
  explicit TcpConnection(int fd);

  // Closes the sending direction only: the peer reads end-of-stream.
  void ShutdownWrite();

 protected:
  long WriteSome(const char* data, std::size_t size) override;
};

class TcpListener {
 public:
  // Listens on address:port (port 0: any free port, see Port()). On failure
  // returns null with the reason in *error.
  static std::unique_ptr<TcpListener> Listen(const std::string& address, int port, std::string* error);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  int Port() const { return port_; }
  // Waits up to `timeout` for a connection; null on time-out (error empty) or
  // failure (error set).
  std::unique_ptr<TcpConnection> Accept(std::chrono::milliseconds timeout, std::string* error);
  void Close();

 private:
  TcpListener(int fd, int port) : fd_(fd), port_(port) {}
  int fd_;
  int port_;
};

}  // namespace telvar::platform
