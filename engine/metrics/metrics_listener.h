#pragma once
// `TMetricsListener`: the engine's figures for Prometheus, on a listener of
// their own (libmicrohttpd, one internal thread). Only "GET /metrics" is
// answered, with the text of TEngineMetrics::Render; every other method or
// path gets 404. Off unless the machine hive names an address.
//
// The figures are read without any lock of the engine's lists (see
// engine_metrics.h), so a scrape costs the dispatcher nothing.
//
// Threads: Start and Stop from one owning thread; requests are served on the
// library's thread. The metrics and the clock must outlive the listener.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

#include "engine/metrics/engine_metrics.h"
#include "platform/clock.h"
#include "platform/hive.h"

struct MHD_Daemon;

namespace telvar {

// The machine-hive value that turns the listener on, e.g. "127.0.0.1:9464".
inline constexpr char kMetricsAddressKey[] = "MetricsAddress";

// A numeric listening address: "a.b.c.d:port" or "[v6]:port", port 1 to
// 65535. Names are not looked up, so the address is what the administrator
// wrote. Nothing, with `error` set, for anything else.
struct MetricsAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};
std::optional<MetricsAddress> ParseMetricsAddress(const std::string& text, std::string* error);

class TMetricsListener {
 public:
  TMetricsListener(const TEngineMetrics& metrics, const platform::Clock& clock);
  ~TMetricsListener();
  TMetricsListener(const TMetricsListener&) = delete;
  TMetricsListener& operator=(const TMetricsListener&) = delete;

  // Listens on `address` (ParseMetricsAddress); false with LastError set.
  bool Start(const std::string& address);
  void Stop();
  bool Active() const { return daemon_ != nullptr; }
  std::uint16_t Port() const { return port_; }
  const std::string& LastError() const { return last_error_; }

 private:
  friend struct MetricsCallbacks;
  const TEngineMetrics& metrics_;
  const platform::Clock& clock_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
  std::string last_error_;
};

// Starts a listener when the hive names `MetricsAddress` (section
// platform::kTelvarSection); nothing when it does not or the listener cannot
// start, which is written to the system log.
std::unique_ptr<TMetricsListener> StartMetricsListener(const platform::SettingsHive& hive,
                                                      const TEngineMetrics& metrics, const platform::Clock& clock);

}  // namespace telvar
