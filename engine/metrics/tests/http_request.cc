/*
 * Sends one HTTP/1.1 request to a loopback port and reads the answer until the server closes the
 * connection, recv fails or five seconds pass in all. The raw text is split into status, headers
 * and body. Any failure on the way, or text that does not start with an HTTP/1.1 status line and a
 * header end, returns the answer as default-constructed.
 */
#include "engine/metrics/tests/http_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace telvar::testing {

using namespace std::chrono_literals;

HttpAnswer HttpRequest(int port, const std::string& method, const std::string& path) {
  HttpAnswer answer;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return answer;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string raw;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // "Connection: close" makes the server close after its answer, which ends the read loop
    // through recv returning 0.
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      const auto until = std::chrono::steady_clock::now() + 5s;
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        // The wait left is recomputed on each pass, so the five seconds cover the whole read and
        // not each recv.
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[65536];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  ::close(fd);
  const std::size_t end = raw.find("\r\n\r\n");
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return answer;
  answer.status = std::atoi(raw.c_str() + 9);
  // The headers include the status line; the body is everything after the blank line.
  answer.headers = raw.substr(0, end);
  answer.body = raw.substr(end + 4);
  return answer;
}


}  // namespace telvar::testing
