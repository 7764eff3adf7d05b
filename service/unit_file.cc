#include "service/unit_file.h"

#include "service/names.h"

namespace telvar::service {

std::optional<std::string> QuoteUnitPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::string quoted = "\"";
  for (char c : path) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::optional<std::string> UnitFileText(const UnitSettings& settings) {
  std::optional<std::string> program = QuoteUnitPath(settings.program_path);
  std::optional<std::string> home = QuoteUnitPath(settings.home);
  std::optional<std::string> home_variable = QuoteUnitPath("TELVAR_HOME=" + settings.home);
  if (!program || !home || !home_variable) return std::nullopt;
  if (settings.user.empty() || settings.user.find_first_of(" \t\r\n\"\\%$") != std::string::npos) {
    return std::nullopt;
  }

  std::string text;
  text += settings.header + "\n";
  text += "[Unit]\n";
  text += "Description=" + std::string(kDisplayName) + "\n";
  // Stops before the network goes down, so the engine can still say goodbye to its peers.
  text += "After=network.target\n\n";
  text += "[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=" + *program + "\n";
  text += "User=" + settings.user + "\n";
  text += "Group=" + settings.user + "\n";
  if (settings.serial_group) text += "SupplementaryGroups=dialout\n";
  if (settings.set_home) text += "Environment=" + *home_variable + "\n";
  // The stop signal goes to the wrapper alone, which hands it to the engine
  // as its quit message; only the final SIGKILL of a stop time-out reaches all.
  text += "KillMode=mixed\n";
  // Files the engine creates (database, socket, exports) are not for
  // everybody: the home holds the machine's secrets.
  text += "UMask=0027\n";
  // The engine, a child of the wrapper, pings the watchdog after each pass of
  // its dispatcher; a dispatcher stuck for the whole period ends the service
  // and the manager starts it again. Only watchdog ends restart it: the
  // wrapper already restarts an engine that failed after running a while.
  text += "WatchdogSec=" + std::to_string(kWatchdogSeconds) + "s\n";
  text += "NotifyAccess=all\n";
  text += "Restart=on-watchdog\n";
  text += "RestartSec=5s\n";
  // Hardening that leaves serial ports (/dev) and the installation home with
  // its database folder usable. No PrivateDevices, DevicePolicy, DeviceAllow
  // or ProtectClock: each of them closes the serial devices.
  text += "NoNewPrivileges=yes\n";
  text += "ProtectSystem=full\n";
  text += "ProtectHome=read-only\n";
  text += "ReadWritePaths=" + *home + "\n";
  text += "PrivateTmp=yes\n";
  text += "ProtectKernelTunables=yes\n";
  text += "ProtectKernelModules=yes\n";
  text += "ProtectKernelLogs=yes\n";
  text += "ProtectControlGroups=yes\n";
  text += "ProtectHostname=yes\n";
  text += "RestrictNamespaces=yes\n";
  text += "RestrictRealtime=yes\n";
  text += "RestrictSUIDSGID=yes\n";
  text += "LockPersonality=yes\n";
  text += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n\n";
  text += "[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

}  // namespace telvar::service
