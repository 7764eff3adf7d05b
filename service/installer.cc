/*
 * Carries out -install and -remove against a folder of systemd unit files, through a
 * ServiceControl built from the setup's systemctl command and an external useradd. Install checks
 * the program path and the unit folder, builds the unit text and refuses an existing unit. It then
 * creates the service user if needed, writes the unit and enables it, deleting the unit again if
 * enabling fails. Remove checks the folder and unit, stops a running service, then disables,
 * deletes and reloads. Each outcome is printed as one console line, and both return 0.
 */
#include "service/installer.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/home.h"
#include "platform/child_process.h"
#include "platform/service_control.h"
#include "service/command_line.h"
#include "service/names.h"
#include "service/unit_file.h"

namespace telvar::service {
namespace {

// An empty variable counts as unset, so the fallback applies.
std::string EnvironmentOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// The error text of a command that did not succeed, in the shape of ErrorText.
std::string CommandErrorText(const std::vector<std::string>& arguments, const platform::CommandResult& result) {
  // A command that could not be started reports its errno text; one that ran reports its joined
  // arguments and exit status, e.g. "useradd --system ..." exited with status 9 (0x9).
  if (result.start_error != 0) return ErrorText(result.start_error);
  std::string command;
  for (const std::string& argument : arguments) command += (command.empty() ? "" : " ") + argument;
  char code[64];
  std::snprintf(code, sizeof code, " exited with status %d (0x%x)", result.exit_code,
                static_cast<unsigned>(result.exit_code));
  return "\"" + command + "\"" + code;
}

// The unit folder stands for the service database: it must be a folder we may change.
int UnitFolderError(const std::string& folder) {
  struct stat info {};
  // stat follows links, so a link to a folder is accepted; the write and search check uses the
  // caller's own rights.
  if (::stat(folder.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

std::string UnitPath(const InstallerSetup& setup) { return setup.unit_folder + "/" + kUnitName; }

// Writes the unit beside its final name and links it in place, so the unit
// appears whole or not at all and an existing unit is never replaced.
int WriteUnitFile(const std::string& path, const std::string& text) {
  // The process id keeps two concurrent installers from sharing a temporary name, and O_EXCL
  // refuses any leftover at that name.
  std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int error = 0;
  size_t written = 0;
  while (error == 0 && written < text.size()) {
    ssize_t step = ::write(fd, text.data() + written, text.size() - written);
    if (step < 0 && errno != EINTR) error = errno;
    if (step > 0) written += static_cast<size_t>(step);
  }
  if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  // link fails with EEXIST when the unit name is taken, so unlike rename it never replaces an
  // existing unit. The temporary name is removed on every path, leaving only the linked one.
  if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0) error = errno;
  ::unlink(temporary.c_str());
  return error;
}

bool UserExists(const std::string& name) { return ::getpwnam(name.c_str()) != nullptr; }
bool GroupExists(const std::string& name) { return ::getgrnam(name.c_str()) != nullptr; }

platform::ServiceControl Control(const InstallerSetup& setup) { return platform::ServiceControl(setup.systemctl); }

// An injected pause lets tests run the stop loop without real waiting.
void Pause(const InstallerSetup& setup) {
  if (setup.pause_one_second) {
    setup.pause_one_second();
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// Stops a running service and reports how that ended; a service that is not
// running (the stop is refused) prints nothing.
void StopIfRunning(const InstallerSetup& setup, std::ostream& out) {
  using platform::ServiceState;
  const platform::ServiceControl control = Control(setup);
  std::optional<ServiceState> state = control.QueryState(kUnitName);
  // A state that cannot be queried compares unequal to both, so nothing is stopped or printed.
  if (state != ServiceState::kRunning && state != ServiceState::kStartPending) return;
  if (!control.RequestStop(kUnitName).Succeeded()) return;
  out << "Stopping " << kDisplayName << "." << std::flush;
  Pause(setup);
  // Prints one dot per pause while the service reports stop pending; any other state, or none,
  // ends the wait.
  for (;;) {
    state = control.QueryState(kUnitName);
    if (state != ServiceState::kStopPending) break;
    out << "." << std::flush;
    Pause(setup);
  }
  if (state == ServiceState::kStopped || state == ServiceState::kFailed) {
    out << "\n" << kDisplayName << " stopped.\n";
  } else {
    out << "\n" << kDisplayName << " failed to stop.\n";
  }
}

}  // namespace

InstallerSetup InstallerSetupFromEnvironment() {
  InstallerSetup setup;
  std::error_code error;
  std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    setup.program_path_error = error.value();
  } else {
    setup.program_path = own.string();
  }
  setup.unit_folder = EnvironmentOr("TELVAR_SYSTEMD_UNIT_DIR", setup.unit_folder);
  setup.systemctl = platform::ServiceControl::FromEnvironment().Command();
  setup.useradd = EnvironmentOr("TELVAR_USERADD", setup.useradd);
  setup.user = kServiceUser;
  const char* home = std::getenv("TELVAR_HOME");
  setup.home_from_environment = home != nullptr && *home != '\0';
  // weakly_canonical sets error and returns an empty path when it fails, so the absolute path is
  // kept instead.
  std::filesystem::path home_path = std::filesystem::absolute(platform::InstallationHome(), error);
  setup.home = std::filesystem::weakly_canonical(home_path, error).string();
  if (setup.home.empty()) setup.home = home_path.string();
  return setup;
}

int Install(const InstallerSetup& setup, std::ostream& out) {
  if (!setup.program_path) {
    out << "Unable to install " << kDisplayName << " - " << ErrorText(setup.program_path_error) << "\n";
    return 0;
  }
  if (int error = UnitFolderError(setup.unit_folder); error != 0) {
    out << "OpenSCManager failed - " << ErrorText(error) << "\n";
    return 0;
  }
  UnitSettings settings;
  settings.program_path = *setup.program_path;
  settings.user = setup.user;
  settings.home = setup.home;
  settings.set_home = setup.home_from_environment;
  // Whether the dialout group exists is passed on to the unit text.
  settings.serial_group = GroupExists("dialout");
  std::optional<std::string> text = UnitFileText(settings);
  if (!text) {
    out << "CreateService failed - " << ErrorText(EINVAL) << "\n";
    return 0;
  }
  const std::string unit_path = UnitPath(setup);
  struct stat existing {};
  // lstat also sees a dangling link at the unit name, which counts as an existing unit.
  if (::lstat(unit_path.c_str(), &existing) == 0) {
    out << "CreateService failed - " << ErrorText(EEXIST) << "\n";
    return 0;
  }
  if (!UserExists(setup.user)) {
    std::vector<std::string> add_user = {setup.useradd, "--system", "--no-create-home", "--home-dir", setup.home,
                                         "--shell", "/usr/sbin/nologin", "--comment", kDisplayName};
    // A group already named like the user becomes its primary group; otherwise useradd creates
    // one.
    if (GroupExists(setup.user)) {
      add_user.insert(add_user.end(), {"--gid", setup.user});
    } else {
      add_user.push_back("--user-group");
    }
    add_user.push_back(setup.user);
    platform::CommandResult result = platform::RunCommand(add_user);
    if (!result.Succeeded()) {
      out << "CreateService failed - " << CommandErrorText(add_user, result) << "\n";
      return 0;
    }
  }
  if (int error = WriteUnitFile(unit_path, *text); error != 0) {
    out << "CreateService failed - " << ErrorText(error) << "\n";
    return 0;
  }
  platform::SystemctlResult enabled = Control(setup).Enable(kUnitName);
  if (!enabled.Succeeded()) {
    // A unit that does not start at boot is not an installed service: take it back.
    ::unlink(unit_path.c_str());
    out << "CreateService failed - " << CommandErrorText(enabled.arguments, enabled.command) << "\n";
    return 0;
  }
  out << kDisplayName << " installed.\n";
  return 0;
}

int Remove(const InstallerSetup& setup, std::ostream& out) {
  if (int error = UnitFolderError(setup.unit_folder); error != 0) {
    out << "OpenSCManager failed - " << ErrorText(error) << "\n";
    return 0;
  }
  const std::string unit_path = UnitPath(setup);
  struct stat existing {};
  // Without anything at the unit name the service counts as not installed, and the lstat errno is
  // printed.
  if (::lstat(unit_path.c_str(), &existing) != 0) {
    int error = errno;
    out << "OpenService failed - " << ErrorText(error) << "\n";
    return 0;
  }
  // The stop comes before disabling, so the service is not left running after its unit is gone.
  StopIfRunning(setup, out);
  platform::SystemctlResult disabled = Control(setup).Disable(kUnitName);
  if (!disabled.Succeeded()) {
    out << "DeleteService failed - " << CommandErrorText(disabled.arguments, disabled.command) << "\n";
    return 0;
  }
  if (::unlink(unit_path.c_str()) != 0) {
    int error = errno;
    out << "DeleteService failed - " << ErrorText(error) << "\n";
    return 0;
  }
  // Lets a running systemd forget the unit now; without one (a rehearsal, a
  // container) there is nothing to forget, so its outcome does not matter.
  Control(setup).DaemonReload();
  out << kDisplayName << " removed.\n";
  return 0;
}

}  // namespace telvar::service
