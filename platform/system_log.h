#pragma once
// The system log (syslog; journald collects it). Stand-in of the event log.
#include <string_view>

namespace telvar::platform {

enum class LogLevel { kError, kWarning, kInfo };

// Writes one entry under the given identifier ("qarnTelvar"). Thread-safe;
// failures are ignored, as the log is a copy and never the only record.
void WriteSystemLog(std::string_view ident, LogLevel level, std::string_view text);

}  // namespace telvar::platform
