/*
 * Reports what systemd expects from this process as a service and sends notifications to it.
 * ServiceWatchdogPeriod reads the watchdog environment through EnvironmentNumber, and
 * NotifyServiceManager passes notification text to sd_notify.
 */
#include "platform/service_notify.h"

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

namespace telvar::platform {
namespace {

std::optional<unsigned long long> EnvironmentNumber(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  unsigned long long value = 0;
  const char* end = text + std::char_traits<char>::length(text);
  auto [stop, error] = std::from_chars(text, end, value);
  // The whole value must be decimal digits; "30s", " 30" and "-1" give nothing.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::chrono::microseconds> ServiceWatchdogPeriod() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (socket == nullptr || *socket == '\0') return std::nullopt;
  std::optional<unsigned long long> period = EnvironmentNumber("WATCHDOG_USEC");
  if (!period || *period == 0) return std::nullopt;
  // A WATCHDOG_PID that is set but unreadable gives no period, and neither does one naming a
  // process other than this one or its parent; when it is unset, the period applies to this
  // process.
  if (const char* named = std::getenv("WATCHDOG_PID"); named != nullptr && *named != '\0') {
    std::optional<unsigned long long> pid = EnvironmentNumber("WATCHDOG_PID");
    if (!pid) return std::nullopt;
    const auto self = static_cast<unsigned long long>(::getpid());
    const auto parent = static_cast<unsigned long long>(::getppid());
    if (*pid != self && *pid != parent) return std::nullopt;
  }
  return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(*period));
}

bool NotifyServiceManager(std::string_view fields) {
  const std::string text(fields);
  // The copy supplies the NUL terminator sd_notify needs; passing 0 leaves the environment in
  // place for later calls, and sd_notify returns 0 when no socket is set and a negative value on
  // error.
  return ::sd_notify(0, text.c_str()) > 0;
}

}  // namespace telvar::platform
