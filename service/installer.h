#pragma once
// "-install" and "-remove": the service's unit in the systemd unit folder.
//
// Install creates the service user when it is missing, writes the unit
// (never over an existing one) and enables it for boot; remove stops the
// service when it runs, disables it and deletes the unit. Both print their
// outcome on `out` with the wrapper's fixed console texts.
//
// The unit folder, systemctl and useradd come from the environment when set
// (TELVAR_SYSTEMD_UNIT_DIR, TELVAR_SYSTEMCTL, TELVAR_USERADD), so an
// installation can be rehearsed, and tested, without systemd. Commands run
// without a shell.
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace telvar::service {

struct InstallerSetup {
  // The wrapper's own full path; nothing when it could not be found, with
  // the errno value in program_path_error.
  std::optional<std::string> program_path;
  int program_path_error = 0;
  std::string unit_folder = "/etc/systemd/system";
  std::string systemctl = "systemctl";
  std::string useradd = "useradd";
  std::string user;                 // the service's system user and group
  std::string home;                 // the installation home
  bool home_from_environment = false;  // TELVAR_HOME was set: the unit sets it too
  // Waits one second between the checks of a stopping service.
  std::function<void()> pause_one_second;
};

// The setup of this process: own path, environment overrides, installation home.
InstallerSetup InstallerSetupFromEnvironment();

// Both return the process exit code (always 0, as the outcome is printed).
int Install(const InstallerSetup& setup, std::ostream& out);
int Remove(const InstallerSetup& setup, std::ostream& out);

}  // namespace telvar::service
