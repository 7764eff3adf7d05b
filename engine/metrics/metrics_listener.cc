/*
 * Serves the engine's figures over HTTP: StartMetricsListener reads the address from the hive, and
 * Start parses it with ParseMetricsAddress and starts a libmicrohttpd daemon bound to it, passing
 * `this` as the callback's closure. OnRequest then runs on the library's thread and reads metrics_
 * and clock_ through the friend MetricsCallbacks, so both must stay valid while a daemon runs.
 * Stop tears the daemon down; the destructor and every Start call it first, so a listener holds at
 * most one daemon and can be started again on another address.
 */
#include "engine/metrics/metrics_listener.h"

#include <arpa/inet.h>
#include <microhttpd.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/system_log.h"

namespace telvar {

namespace {

// Passed as MHD_OPTION_CONNECTION_LIMIT and MHD_OPTION_CONNECTION_TIMEOUT: at most 16 open
// connections, and a connection idle for 10 seconds is closed.
constexpr unsigned kMaxConnections = 16;
constexpr unsigned kIdleSeconds = 10;
constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// from_chars into an unsigned refuses a sign, so "-1" fails, and the end check refuses trailing
// text such as "94x"; "65536" parses and is caught by the range test.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// MHD_RESPMEM_MUST_COPY makes the library copy the body, so `body` may be the temporary string
// returned by Render; a failed allocation returns MHD_NO, which has the library drop the
// connection.
MHD_Result Answer(MHD_Connection* connection, unsigned status, const std::string& body, const char* type) {
  MHD_Response* response = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                           MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

}  // namespace

// A friend of TMetricsListener, so the static callback can read its private metrics_ and clock_.
struct MetricsCallbacks {
  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                              const char*, const char*, size_t* upload_size, void** request_context) {
    // The first call only announces the request; answer on the second, once
    // any body has been passed over (a GET has none worth reading).
    if (*request_context == nullptr) {
      *request_context = connection;
      return MHD_YES;
    }
    // Upload data is discarded by reporting it consumed; the answer comes only on the call where
    // no data is left.
    if (*upload_size != 0) {
      *upload_size = 0;
      return MHD_YES;
    }
    auto& self = *static_cast<TMetricsListener*>(cls);
    // Both the method and the path must match exactly; a HEAD or "/metrics/" gets 404 too.
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 || std::strcmp(url, "/metrics") != 0) {
      return Answer(connection, MHD_HTTP_NOT_FOUND, "Not found\n", "text/plain");
    }
    // The tick comes from the injected clock, so the ages in the text are measured when the scrape
    // arrives.
    return Answer(connection, MHD_HTTP_OK, self.metrics_.Render(self.clock_.TickMs()), kContentType);
  }
};

// A leading '[' selects the IPv6 form; anything else is split at the last colon, so "::1:9464"
// yields host "::1", which inet_pton refuses as IPv4. Every failure writes an error that quotes
// the whole text.
std::optional<MetricsAddress> ParseMetricsAddress(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<MetricsAddress> {
    if (error != nullptr) *error = "MetricsAddress \"" + text + "\": " + why;
    return std::nullopt;
  };
  MetricsAddress result;
  std::string host;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // Requires a ':' right after ']', which refuses "[::1]9464" and a bare "[::1]".
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return fail("an IPv6 address is written [address]:port");
    }
    // For "[::1]:9464", close is 4, so host is "::1" and the port text is "9464".
    host = text.substr(1, close - 1);
    port_text = std::string_view(text).substr(close + 2);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.address);
    v6->sin6_family = AF_INET6;
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) return fail("not an IPv6 address");
    result.length = sizeof(sockaddr_in6);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return fail("no port (address:port)");
    host = text.substr(0, colon);
    port_text = std::string_view(text).substr(colon + 1);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.address);
    v4->sin_family = AF_INET;
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return fail("not a numeric IPv4 address");
    result.length = sizeof(sockaddr_in);
  }
  // The port is checked last and then written in network byte order into whichever family was
  // filled in above.
  std::optional<std::uint16_t> port = ParsePort(port_text);
  if (!port) return fail("the port must be 1 to 65535");
  if (result.address.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&result.address)->sin6_port = htons(*port);
  } else {
    reinterpret_cast<sockaddr_in*>(&result.address)->sin_port = htons(*port);
  }
  return result;
}

TMetricsListener::TMetricsListener(const TEngineMetrics& metrics, const platform::Clock& clock)
    : metrics_(metrics), clock_(clock) {}

TMetricsListener::~TMetricsListener() { Stop(); }

bool TMetricsListener::Start(const std::string& address) {
  Stop();
  // On a parse failure the parser has already written last_error_ through the pointer.
  std::optional<MetricsAddress> parsed = ParseMetricsAddress(address, &last_error_);
  if (!parsed) return false;
  // One thread of the library's own, on epoll or poll: select() would fail
  // for descriptors above 1023, which a busy engine may reach.
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
  if (parsed->address.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &MetricsCallbacks::OnRequest, this,
                             MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&parsed->address),
                             MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
                             MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
                             MHD_OPTION_END);
  // Whatever the library logged is not kept; LastError only names the address.
  if (daemon_ == nullptr) {
    last_error_ = "Cannot listen for metrics on " + address;
    return false;
  }
  // Port() reports the port the daemon says it bound, or 0 when it gives no answer.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : 0;
  last_error_.clear();
  return true;
}

void TMetricsListener::Stop() {
  // A second call, or one before any Start, does nothing.
  if (daemon_ == nullptr) return;
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  port_ = 0;
}

std::unique_ptr<TMetricsListener> StartMetricsListener(const platform::SettingsHive& hive,
                                                      const TEngineMetrics& metrics, const platform::Clock& clock) {
  std::optional<std::string> address = hive.Read(platform::kTelvarSection, kMetricsAddressKey);
  // A missing or empty value leaves the listener off without a log entry; only a failed start is
  // logged.
  if (!address || address->empty()) return nullptr;
  auto listener = std::make_unique<TMetricsListener>(metrics, clock);
  if (!listener->Start(*address)) {
    platform::WriteSystemLog("telvarengine", platform::LogLevel::kError,
                             "metrics listener not started: " + listener->LastError());
    return nullptr;
  }
  return listener;
}

}  // namespace telvar
