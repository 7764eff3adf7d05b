#pragma once
// A bare HTTP/1.1 client for tests and benchmarks of the metrics listener:
// one request on a connection of its own to 127.0.0.1, read to the end.
#include <string>

namespace telvar::testing {

struct HttpAnswer {
  int status = 0;  // 0: no connection or no answer within 5 s
  std::string headers;
  std::string body;
};

HttpAnswer HttpRequest(int port, const std::string& method, const std::string& path);

}  // namespace telvar::testing
