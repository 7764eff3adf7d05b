#pragma once
// `TTelvarHttpReceiver`: the engine's HTTP server for other engines, on
// libmicrohttpd with one thread per connection. It serves the endpoint of
// message_request.h and nothing else.
//
// Limits that keep slow or numerous clients from locking other engines out:
// a request body above `max_body_bytes` is answered 413 without being read;
// each request must arrive within `request_deadline_ms` of the connection's
// start (or of the end of its previous request), else the connection is cut,
// however slowly the bytes trickle in; the number of connections is capped in
// all and per client address; a client address whose logins keep failing is
// answered 429 for the rest of its window (login_throttle.h) whatever it sends.
//
// HTTPS: when both `certificate_file` and `key_file` are set the receiver
// speaks TLS only (PEM files).
//
// Threads: Start and Stop come from one owning thread (the dispatcher). The
// credentials and the poster must outlive the receiver; they are used from
// the connection threads. Credentials are never written to any log.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/http/login_throttle.h"
#include "engine/http/message_request.h"
#include "platform/clock.h"
#include "platform/hive.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace telvar {

struct HttpReceiverSettings {
  std::uint16_t port = 4321;  // 0: any free port (tests)
  std::string certificate_file;
  std::string key_file;
  std::size_t max_body_bytes = 64 * 1024;
  int request_deadline_ms = 15000;
  unsigned max_connections = 64;
  unsigned max_connections_per_address = 16;
  int stop_grace_ms = 8000;  // time connections get to end when the receiver stops
  LoginThrottleLimits login_limits;
};

inline constexpr std::uint16_t kDefaultHttpPort = 4321;

// The settings of the machine hive (section platform::kTelvarSection): the
// port `TCPPort` (4321 when missing or not a port number) and the TLS files
// `HttpsCertificateFile` and `HttpsKeyFile` (plain HTTP when either is missing).
HttpReceiverSettings ReceiverSettingsFromHive(const platform::SettingsHive& hive);

class TTelvarHttpReceiver {
 public:
  TTelvarHttpReceiver(const TChannelCredentials& credentials, MessagePoster& poster, const platform::Clock& clock);
  ~TTelvarHttpReceiver();
  TTelvarHttpReceiver(const TTelvarHttpReceiver&) = delete;
  TTelvarHttpReceiver& operator=(const TTelvarHttpReceiver&) = delete;

  // Listens on all local addresses with address reuse. False, with LastError
  // set, when the port cannot be opened or the TLS files cannot be read.
  bool Start(const HttpReceiverSettings& settings);
  // Stops accepting, gives open connections up to stop_grace_ms to end, then
  // closes the rest and joins every connection thread.
  void Stop();
  bool Active() const { return daemon_ != nullptr; }
  // The port listened on (useful with port 0); 0 when not active.
  std::uint16_t Port() const { return port_; }
  const std::string& LastError() const { return last_error_; }
  // Connections the server has taken over from the listening socket and not
  // yet closed.
  std::size_t ConnectionCount();

 private:
  struct RequestState;
  struct Watch {
    int fd = -1;
    std::int64_t deadline_ms = 0;
  };

  friend struct HttpReceiverCallbacks;
  // Moves the connection's deadline: `delay_ms` from now, or none when negative.
  void SetDeadline(MHD_Connection* connection, std::int64_t delay_ms);
  // Queues the answer; MHD_YES or MHD_NO as the library's callback expects.
  // A 429 tells the client when to try again.
  int Answer(MHD_Connection* connection, int status, std::string_view text, std::int64_t retry_after_ms = 0);
  void WatchdogLoop();

  const TChannelCredentials& credentials_;
  MessagePoster& poster_;
  const platform::Clock& clock_;
  HttpReceiverSettings settings_;
  std::string certificate_pem_;
  std::string key_pem_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
  std::string last_error_;
  std::unique_ptr<TLoginThrottle> login_throttle_;  // made by Start, used by connection threads

  // Open connections and the time each must have its request in by.
  std::mutex watch_mutex_;
  std::condition_variable watch_changed_;
  std::map<MHD_Connection*, Watch> watches_;  // guarded by watch_mutex_
  bool stopping_ = false;                     // guarded by watch_mutex_
  std::thread watchdog_;
};

}  // namespace telvar
