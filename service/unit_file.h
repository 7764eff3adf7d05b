#pragma once
// The systemd unit of the service, as text.
//
// Paths reach the unit through QuoteUnitPath, which quotes and escapes them
// so that no path can add a line, a word or a specifier to the unit; a path
// with a control character cannot be written at all.
#include <optional>
#include <string>

namespace telvar::service {

// The first line of a unit that "-install" writes.
inline constexpr char kInstalledUnitHeader[] =
    "# Written by \"telvarservice -install\", removed by \"telvarservice -remove\".";

// The service manager's watchdog period. Longer than any pass of the
// dispatcher may take, including a database that answers only at its
// statement deadline.
inline constexpr int kWatchdogSeconds = 30;

struct UnitSettings {
  std::string header = kInstalledUnitHeader;  // comment line(s) at the top, each starting with "#"
  std::string program_path;    // ExecStart: the wrapper's own full path
  std::string user;            // User= and Group=
  std::string home;            // the installation home, the one writable folder
  bool set_home = false;       // write TELVAR_HOME into the unit's environment
  bool serial_group = false;   // the "dialout" group exists: add it for serial ports
};

// One path as a quoted unit word: backslash and double quote escaped, "%"
// doubled (systemd specifiers). Nothing when the path holds a control
// character or is empty.
std::optional<std::string> QuoteUnitPath(const std::string& path);

// The whole unit text; nothing when a path cannot be quoted.
std::optional<std::string> UnitFileText(const UnitSettings& settings);

}  // namespace telvar::service
