#pragma once
// Control of a systemd service unit through systemctl: the stand-in of the
// service control manager for the service wrapper's -install/-remove and for
// the properties editor's restart of the engine.
//
// systemctl runs without a shell, with the unit name as one argument, so no
// word can change what runs. The command is TELVAR_SYSTEMCTL when set (an
// installation can be rehearsed, and tested, without systemd), else
// "systemctl" from PATH.
//
// Thread-safe: no shared state; every call runs systemctl to its end.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"

namespace telvar::platform {

// A unit's state in the service control manager's terms.
enum class ServiceState {
  kMissing,       // systemd knows no such unit (LoadState "not-found")
  kStopped,       // "inactive"
  kStartPending,  // "activating"
  kStopPending,   // "deactivating"
  kRunning,       // "active", "reloading" and any newer state of a live unit
  kFailed,        // "failed": stopped after a failure
};

// The outcome of one systemctl run.
struct SystemctlResult {
  std::vector<std::string> arguments;  // the command line that ran
  CommandResult command;

  bool Succeeded() const { return command.Succeeded(); }
  bool Ran() const { return command.start_error == 0; }
  // Why it failed, ready to show: the system's text when systemctl could not
  // be started; else what systemctl said (trimmed); else the command line and
  // its exit status. Empty after success.
  std::string ErrorText() const;
};

class ServiceControl {
 public:
  explicit ServiceControl(std::string systemctl = "systemctl");
  // TELVAR_SYSTEMCTL when set and not empty, else "systemctl".
  static ServiceControl FromEnvironment();

  const std::string& Command() const { return systemctl_; }

  // The unit's state; nothing when systemctl could not be run or named no
  // state, with the run in `failure` (when given) to say why.
  std::optional<ServiceState> QueryState(std::string_view unit, SystemctlResult* failure = nullptr) const;

  // Asks the manager to stop the unit and returns at once (the state says
  // when it has stopped).
  SystemctlResult RequestStop(std::string_view unit) const;
  // Starts the unit and waits until the manager has started it (for a unit
  // of Type=notify: until the program said it is ready) or refused.
  SystemctlResult Start(std::string_view unit) const;
  SystemctlResult Enable(std::string_view unit) const;
  SystemctlResult Disable(std::string_view unit) const;
  SystemctlResult DaemonReload() const;

  // systemctl with these words; its standard error is kept with its output.
  SystemctlResult Run(std::vector<std::string> words) const;

 private:
  std::string systemctl_;
};

// The state systemd names with these LoadState and ActiveState values.
ServiceState ServiceStateOf(std::string_view load_state, std::string_view active_state);

}  // namespace telvar::platform
