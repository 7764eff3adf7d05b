/*
 * Sends text to syslog under a caller-chosen identifier and reopens the log only when that
 * identifier changes. A static mutex serializes the reopen and the write.
 */
#include "platform/system_log.h"

#include <syslog.h>

#include <mutex>
#include <string>

namespace telvar::platform {

void WriteSystemLog(std::string_view ident, LogLevel level, std::string_view text) {
  static std::mutex mutex;
  static std::string current_ident;  // openlog keeps the pointer: it must outlive the call
  int priority = level == LogLevel::kError ? LOG_ERR : level == LogLevel::kWarning ? LOG_WARNING : LOG_INFO;
  std::lock_guard lock(mutex);
  if (current_ident != ident) {
    closelog();
    current_ident = std::string(ident);
    openlog(current_ident.c_str(), LOG_PID, LOG_DAEMON);
  }
  // The %.*s form prints exactly text.size() bytes, because a string_view need not end in a null.
  syslog(priority, "%.*s", static_cast<int>(text.size()), text.data());
}

}  // namespace telvar::platform
