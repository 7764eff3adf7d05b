/*
 * Opens TCP client connections and a listening IPv4 socket, with every wait bounded by a deadline.
 * Connect resolves the host, then tries each address in turn through ConnectOne: a non-blocking
 * connect, then a poll for writability whose time comes from RemainingMs. One deadline is shared
 * by all addresses. A TcpListener owns its descriptor until Close or destruction, and Accept pairs
 * a non-blocking accept4 with a poll so it can give up at the deadline. Both paths hand the
 * descriptor to a TcpConnection, which turns off send coalescing.
 */
#include "platform/tcp_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace telvar::platform {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Converts the time left into poll's int milliseconds, truncating: 2500.9 ms left gives 2500. A
// passed deadline gives 0, so poll returns at once, and the cap of 2^30 keeps a huge timeout from
// overflowing int.
int RemainingMs(steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// One non-blocking connect; 0 on success, else the errno (ETIMEDOUT when the
// deadline passed).
int ConnectOne(int fd, const addrinfo& address, steady_clock::time_point deadline) {
  // A connect that completes at once needs no wait. EINPROGRESS is the normal non-blocking answer;
  // any other errno ends this address.
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  for (;;) {
    pollfd entry{fd, POLLOUT, 0};
    int ready = ::poll(&entry, 1, RemainingMs(deadline));
    // An interrupted poll is retried with only the time still left, so signals never extend the
    // deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    // Writability only says the attempt finished. SO_ERROR holds the outcome: 0 when connected, or
    // an errno such as ECONNREFUSED.
    int result = 0;
    socklen_t size = sizeof result;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) return errno;
    return result;
  }
}

}  // namespace

TcpConnection::TcpConnection(int fd) : FdStream(fd) {
  // TCP_NODELAY sends small writes at once instead of holding them back to coalesce. A failure
  // here is ignored.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::unique_ptr<TcpConnection> TcpConnection::Connect(const std::string& host, int port, milliseconds timeout,
                                                      std::string* error) {
  const std::string where = host + ":" + std::to_string(port);
  if (port < kFirstTcpPort || port > kLastTcpPort) {
    *error = "invalid TCP port " + std::to_string(port);
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  // The port goes in as a numeric service string. AF_UNSPEC lets the host yield IPv4 and IPv6
  // addresses alike.
  int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses);
  if (resolved != 0) {
    *error = "cannot resolve host '" + host + "': " + ::gai_strerror(resolved);
    return nullptr;
  }
  // The deadline is taken after resolution, so resolver time is not counted against the timeout.
  const auto deadline = steady_clock::now() + timeout;
  // Starts as ETIMEDOUT so an empty address list reports a time-out. Afterwards it holds the
  // outcome of the latest address only, and that alone picks the message.
  int last = ETIMEDOUT;
  for (addrinfo* a = addresses; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    last = ConnectOne(fd, *a, deadline);
    if (last == 0) {
      ::freeaddrinfo(addresses);
      return std::make_unique<TcpConnection>(fd);
    }
    ::close(fd);
    // A time-out ends the search. When it comes from the poll, the shared deadline has passed and
    // later addresses would get no time.
    if (last == ETIMEDOUT) break;
  }
  ::freeaddrinfo(addresses);
  if (last == ETIMEDOUT)
    *error = "connection to " + where + " timed out after " + std::to_string(timeout.count()) + " ms";
  else if (last == ECONNREFUSED)
    *error = "connection to " + where + " refused";
  else
    *error = "connection to " + where + " failed: " + std::strerror(last);
  return nullptr;
}

long TcpConnection::WriteSome(const char* data, std::size_t size) {
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
  // would end the process. The byte count, or -1, goes back to the caller.
  return ::send(fd(), data, size, MSG_NOSIGNAL);
}

void TcpConnection::ShutdownWrite() {
  if (IsOpen()) ::shutdown(fd(), SHUT_WR);
}

std::unique_ptr<TcpListener> TcpListener::Listen(const std::string& address, int port, std::string* error) {
  // A port beyond 16 bits would be cut to another one and listen there.
  if (port < 0 || port > 65535) {
    *error = "invalid TCP port " + std::to_string(port);
    return nullptr;
  }
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  // Only dotted IPv4 text is accepted; a host name or an IPv6 address is refused rather than
  // resolved.
  if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    *error = "not an IPv4 address: '" + address + "'";
    return nullptr;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 16) != 0) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // Reads back the bound address, so Port() reports the system-chosen number when 0 was asked for.
  socklen_t size = sizeof where;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size);
  return std::unique_ptr<TcpListener>(new TcpListener(fd, ntohs(where.sin_port)));
}

TcpListener::~TcpListener() { Close(); }

void TcpListener::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::unique_ptr<TcpConnection> TcpListener::Accept(milliseconds timeout, std::string* error) {
  // Cleared first, so that a null result with an empty error means only a time-out.
  error->clear();
  if (fd_ < 0) {
    *error = "listener is closed";
    return nullptr;
  }
  const auto deadline = steady_clock::now() + timeout;
  for (;;) {
    // The listener is non-blocking, so a connection already queued is taken without any poll.
    // accept4 sets non-blocking and close-on-exec on the new socket atomically.
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return std::make_unique<TcpConnection>(fd);
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = std::string("accept: ") + std::strerror(errno);
      return nullptr;
    }
    pollfd entry{fd_, POLLIN, 0};
    int ready = ::poll(&entry, 1, RemainingMs(deadline));
    if (ready < 0 && errno != EINTR) {
      *error = std::string("poll: ") + std::strerror(errno);
      return nullptr;
    }
    // Poll's millisecond timeout is truncated, so a return of 0 can come just before the deadline;
    // in that case the loop polls again. A zero timeout still makes one accept attempt.
    if (ready == 0 && steady_clock::now() >= deadline) return nullptr;
  }
}

}  // namespace telvar::platform
