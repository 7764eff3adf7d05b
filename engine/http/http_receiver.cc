#include "engine/http/http_receiver.h"

#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/datetime.h"
#include "engine/metrics/engine_metrics.h"
#include "platform/system_log.h"

namespace telvar {
namespace {

constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

bool ReadWholeFile(const std::string& file, std::string& text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return static_cast<bool>(in) || in.eof();
}

std::optional<std::size_t> ParseLength(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view view(text);
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::size_t>::max();
  if (error != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return value;
}

MHD_Result CollectArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto& query = *static_cast<std::string*>(cls);
  if (!query.empty()) query += '&';
  query += key != nullptr ? key : "";
  if (value != nullptr) {
    query += '=';
    query += value;
  }
  return MHD_YES;
}

// The client's address as numeric text ("127.0.0.1", "::1"); empty when the
// library does not know it, which then counts as one shared address.
std::string ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return {};
  const socklen_t length = info->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  char host[NI_MAXHOST];
  if (::getnameinfo(info->client_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return host;
}

}  // namespace

// Per request: the body as it arrives.
struct TTelvarHttpReceiver::RequestState {
  std::string body;
  bool too_large = false;
};

struct HttpReceiverCallbacks {
  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* upload_data, std::size_t* upload_data_size,
                              void** request_context) {
    auto& self = *static_cast<TTelvarHttpReceiver*>(cls);
    using State = TTelvarHttpReceiver::RequestState;
    auto* state = static_cast<State*>(*request_context);
    if (state == nullptr) {
      state = new State;
      *request_context = state;
      // A body announced too large is refused before a byte of it is read;
      // the connection is closed after the answer.
      const auto length =
          ParseLength(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH));
      if (length && *length > self.settings_.max_body_bytes) {
        return static_cast<MHD_Result>(self.Answer(connection, kHttpPayloadTooLarge, kTextTooLarge));
      }
      return MHD_YES;
    }
    if (*upload_data_size > 0) {
      // A chunked body has no announced length: it is cut off here.
      if (!state->too_large && state->body.size() + *upload_data_size <= self.settings_.max_body_bytes) {
        state->body.append(upload_data, *upload_data_size);
      } else {
        state->too_large = true;
        state->body.clear();
      }
      *upload_data_size = 0;
      return MHD_YES;
    }
    if (state->too_large) {
      return static_cast<MHD_Result>(self.Answer(connection, kHttpPayloadTooLarge, kTextTooLarge));
    }
    // The request is complete: handling it must not be cut by its deadline.
    self.SetDeadline(connection, -1);

    // An address that keeps failing is not even asked for its password.
    const std::string address = ClientAddress(connection);
    if (const std::int64_t wait_ms = self.login_throttle_->BlockedForMs(address, self.clock_.TickMs()); wait_ms > 0) {
      return static_cast<MHD_Result>(self.Answer(connection, kHttpTooManyRequests, kTextTooManyLogins, wait_ms));
    }

    std::string parameter_text = std::move(state->body);
    std::string query;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &CollectArgument, &query);
    if (!query.empty()) parameter_text += "&" + query;

    char* password = nullptr;
    char* username = MHD_basic_auth_get_username_password(connection, &password);
    MessageRequest request{method != nullptr ? method : "", url != nullptr ? url : "", parameter_text,
                           username != nullptr ? username : "", password != nullptr ? password : ""};
    const MessageAnswer answer =
        HandleMessageRequest(request, self.credentials_, self.poster_, Now(self.clock_));
    if (password != nullptr) {
      // The password must not linger in freed memory.
      volatile char* p = password;
      while (*p != '\0') *p++ = 0;
      MHD_free(password);
    }
    if (username != nullptr) MHD_free(username);
    if (answer.status == kHttpUnauthorized) self.login_throttle_->RecordFailure(address, self.clock_.TickMs());
    if (!answer.failure.empty()) {
      platform::WriteSystemLog("telvarengine", platform::LogLevel::kError,
                               "HTTP receiver: request from " + address + " failed: " + answer.failure);
    }
    return static_cast<MHD_Result>(self.Answer(connection, answer.status, answer.text));
  }

  static void OnRequestCompleted(void* cls, MHD_Connection* connection, void** request_context,
                                 MHD_RequestTerminationCode) {
    delete static_cast<TTelvarHttpReceiver::RequestState*>(*request_context);
    *request_context = nullptr;
    // A kept-alive connection gets the same time again for its next request.
    auto& self = *static_cast<TTelvarHttpReceiver*>(cls);
    self.SetDeadline(connection, self.settings_.request_deadline_ms);
  }

  static void OnConnection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    auto& self = *static_cast<TTelvarHttpReceiver*>(cls);
    std::lock_guard lock(self.watch_mutex_);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      TTelvarHttpReceiver::Watch watch;
      watch.fd = info != nullptr ? info->connect_fd : -1;
      watch.deadline_ms = self.clock_.TickMs() + self.settings_.request_deadline_ms;
      self.watches_[connection] = watch;
    } else {
      // Called before the socket is closed, so the watchdog never touches a
      // descriptor that may already belong to someone else.
      self.watches_.erase(connection);
    }
    EngineMetrics().SetHttpConnections(static_cast<std::int64_t>(self.watches_.size()));
    self.watch_changed_.notify_all();
  }
};

HttpReceiverSettings ReceiverSettingsFromHive(const platform::SettingsHive& hive) {
  HttpReceiverSettings settings;
  const auto port = hive.ReadInteger(platform::kTelvarSection, "TCPPort");
  settings.port = port && *port > 0 && *port <= 65535 ? static_cast<std::uint16_t>(*port) : kDefaultHttpPort;
  settings.certificate_file = hive.Read(platform::kTelvarSection, "HttpsCertificateFile").value_or("");
  settings.key_file = hive.Read(platform::kTelvarSection, "HttpsKeyFile").value_or("");
  return settings;
}

TTelvarHttpReceiver::TTelvarHttpReceiver(const TChannelCredentials& credentials, MessagePoster& poster,
                                         const platform::Clock& clock)
    : credentials_(credentials), poster_(poster), clock_(clock) {}

TTelvarHttpReceiver::~TTelvarHttpReceiver() { Stop(); }

bool TTelvarHttpReceiver::Start(const HttpReceiverSettings& settings) {
  Stop();
  settings_ = settings;
  last_error_.clear();
  login_throttle_ = std::make_unique<TLoginThrottle>(settings_.login_limits);
  unsigned int flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC;
  const bool tls = !settings_.certificate_file.empty() && !settings_.key_file.empty();
  if (tls) {
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
      last_error_ = "HTTPS is configured but the HTTP server library has no TLS support";
      return false;
    }
    if (!ReadWholeFile(settings_.certificate_file, certificate_pem_)) {
      last_error_ = "Cannot read the HTTPS certificate file " + settings_.certificate_file;
      return false;
    }
    if (!ReadWholeFile(settings_.key_file, key_pem_)) {
      last_error_ = "Cannot read the HTTPS key file " + settings_.key_file;
      return false;
    }
    flags |= MHD_USE_TLS;
  }
  {
    std::lock_guard lock(watch_mutex_);
    stopping_ = false;
    watches_.clear();
  }
  // The idle time-out backs up the request deadline for connections that
  // never got as far as a notification.
  const unsigned int idle_seconds =
      static_cast<unsigned int>(std::max(1, (settings_.request_deadline_ms + 999) / 1000));
  // The library sets SO_REUSEADDR by itself, which is the address reuse a
  // restarted engine needs; its reuse option would add SO_REUSEPORT and let a
  // second engine share the port and take half of the requests.
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_CONNECTION_LIMIT, settings_.max_connections, nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, settings_.max_connections_per_address, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, idle_seconds, nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&HttpReceiverCallbacks::OnRequestCompleted), this},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&HttpReceiverCallbacks::OnConnection), this},
  };
  if (tls) {
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, certificate_pem_.data()});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, key_pem_.data()});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  daemon_ = MHD_start_daemon(flags, settings_.port, nullptr, nullptr, &HttpReceiverCallbacks::OnRequest, this,
                             MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
  if (daemon_ == nullptr) {
    last_error_ = "Cannot listen on TCP port " + std::to_string(settings_.port) +
                  (tls ? " (or the HTTPS certificate or key is not valid)" : "");
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : settings_.port;
  watchdog_ = std::thread([this] { WatchdogLoop(); });
  return true;
}

void TTelvarHttpReceiver::Stop() {
  if (daemon_ == nullptr) return;
  // Quiescing hands the listening socket back to us: closing it at once
  // makes new connects fail fast instead of waiting in the backlog.
  const MHD_socket listening = MHD_quiesce_daemon(daemon_);
  if (listening != MHD_INVALID_SOCKET) ::close(listening);
  {
    // Connections that are being served get their grace time to finish.
    std::unique_lock lock(watch_mutex_);
    watch_changed_.wait_for(lock, std::chrono::milliseconds(settings_.stop_grace_ms),
                            [this] { return watches_.empty(); });
    stopping_ = true;
    watch_changed_.notify_all();
  }
  if (watchdog_.joinable()) watchdog_.join();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  port_ = 0;
}

std::size_t TTelvarHttpReceiver::ConnectionCount() {
  std::lock_guard lock(watch_mutex_);
  return watches_.size();
}

void TTelvarHttpReceiver::SetDeadline(MHD_Connection* connection, std::int64_t delay_ms) {
  std::lock_guard lock(watch_mutex_);
  auto it = watches_.find(connection);
  if (it == watches_.end()) return;
  it->second.deadline_ms = delay_ms < 0 ? kNoDeadline : clock_.TickMs() + delay_ms;
  watch_changed_.notify_all();
}

void TTelvarHttpReceiver::WatchdogLoop() {
  std::unique_lock lock(watch_mutex_);
  while (!stopping_) {
    std::int64_t next = kNoDeadline;
    const std::int64_t now = clock_.TickMs();
    for (auto& [connection, watch] : watches_) {
      if (watch.deadline_ms <= now) {
        // Ends the connection thread's wait for more bytes; the library then
        // closes the connection and reports it closed.
        if (watch.fd >= 0) ::shutdown(watch.fd, SHUT_RDWR);
        watch.deadline_ms = kNoDeadline;
      } else {
        next = std::min(next, watch.deadline_ms);
      }
    }
    // The deadline is counted on the receiver's clock; waking at least every
    // 250 ms lets a driven clock in tests take effect too.
    const std::int64_t wait_ms = next == kNoDeadline ? 250 : std::clamp<std::int64_t>(next - now, 1, 250);
    watch_changed_.wait_for(lock, std::chrono::milliseconds(wait_ms));
  }
}

int TTelvarHttpReceiver::Answer(MHD_Connection* connection, int status, std::string_view text,
                                std::int64_t retry_after_ms) {
  // The library sends the standard reason phrase of the status; the
  // system's own text goes into the body.
  std::string body = status == kHttpOk ? std::string() : std::string(text);
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, status == kHttpOk ? "text/xml" : "text/plain");
  if (retry_after_ms > 0) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, std::to_string((retry_after_ms + 999) / 1000).c_str());
  }
  MHD_Result result;
  if (status == kHttpUnauthorized) {
    result = MHD_queue_basic_auth_fail_response(connection, std::string(kAuthenticationRealm).c_str(), response);
  } else {
    result = MHD_queue_response(connection, static_cast<unsigned int>(status), response);
  }
  MHD_destroy_response(response);
  return result;
}

}  // namespace telvar
