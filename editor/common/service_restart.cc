/*
 * Restarts the engine's systemd unit and starts the display program. RestartTelvarService queries
 * the unit's state, installs the unit through the wrapper program when it is missing, refuses when
 * the unit is starting, and requests a stop when it runs. It then polls until the unit leaves
 * running or stopping, and finally starts it; each failure ends the call with a text ready to
 * show. StartDisplayIfNotRunning looks for a running program by name under a proc root and, when
 * none is found, launches the display detached from the program folder.
 */
#include "editor/common/service_restart.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/child_process.h"
#include "platform/process_list.h"
#include "service/names.h"

namespace telvar::editor {
namespace {

using platform::ServiceState;

constexpr char kDisplayProgram[] = "telvardisplay";
constexpr char kWrapperProgram[] = "telvarservice";

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// States from which a start alone is enough, so no stop is requested.
bool IsStopped(ServiceState state) {
  return state == ServiceState::kStopped || state == ServiceState::kFailed || state == ServiceState::kMissing;
}

// Every failure after the service manager has answered uses the restart failure text.
TServiceRestartResult Failed(const std::string& text) { return {false, ServiceRestartFailureText(text)}; }

// An injected pause replaces the one-second sleep, so tests can count waits without sleeping.
void Pause(const TServiceRestartOptions& options) {
  if (options.pause_one_second) {
    options.pause_one_second();
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace

std::string ServiceManagerFailureText(const std::string& system_text) {
  return "Failed to open the Service Control manager!\nYou probably have too less system privileges, so you are "
         "not permitted to access the Service control manager!\nError:" +
         system_text;
}

std::string ServiceRestartFailureText(const std::string& system_text) {
  return std::string("Failed to (re)start the ") + service::kDisplayName + "!\nError:" + system_text;
}

TServiceRestartResult RestartTelvarService(const std::filesystem::path& program_folder) {
  return RestartTelvarService(program_folder, TServiceRestartOptions{});
}

TServiceRestartResult RestartTelvarService(const std::filesystem::path& program_folder,
                                           const TServiceRestartOptions& options) {
  const platform::ServiceControl& control = options.control;
  const char* unit = service::kUnitName;
  platform::SystemctlResult failure;
  // No state at all means systemctl could not be used, which gets the manager text; failure
  // collects systemctl's words.
  std::optional<ServiceState> state = control.QueryState(unit, &failure);
  if (!state) return {false, ServiceManagerFailureText(failure.ErrorText())};

  if (*state == ServiceState::kMissing) {
    // The wrapper writes and enables the unit; it prints its outcome and
    // always ends with 0, so the unit's state afterwards is the answer.
    platform::CommandResult installed =
        platform::RunCommand({(program_folder / kWrapperProgram).string(), "-install"}, /*merge_errors=*/true);
    // A non-zero start_error means the wrapper could not be run at all; it is wrapped as a
    // systemctl result so that ErrorText words it, as in "No such file or directory".
    if (installed.start_error != 0) {
      platform::SystemctlResult start_failure;
      start_failure.command = installed;
      return Failed(start_failure.ErrorText());
    }
    state = control.QueryState(unit, &failure);
    if (!state) return {false, ServiceManagerFailureText(failure.ErrorText())};
    // Still missing after the install: the wrapper's own trimmed output becomes the reason, and
    // nothing is started.
    if (*state == ServiceState::kMissing) return Failed(Trimmed(installed.output));
  }

  if (*state == ServiceState::kStartPending) {
    // Someone else is starting it; whether that start still reads the
    // configuration just saved cannot be told, so the user decides.
    return Failed(std::string(unit) + " is starting (activating); try again once it runs.");
  }

  // A unit that is already stopping gets no second stop request, and the start below follows
  // directly.
  if (!IsStopped(*state) && *state != ServiceState::kStopPending) {
    platform::SystemctlResult stop = control.RequestStop(unit);
    if (!stop.Succeeded()) return Failed(stop.ErrorText());
    // Polls at most max_polls times, each after a pause, so the default of 1200 allows 20 minutes.
    // The loop ends early on a failed query or on any state other than running or stopping; for
    // example, active, deactivating, inactive takes two pauses. A unit still stopping when the
    // polls run out falls through to the start.
    for (int poll = 0; poll < options.max_polls; ++poll) {
      Pause(options);
      // The query here has no failure output: a failed query only ends the loop, and the start is
      // still tried.
      state = control.QueryState(unit);
      if (!state || (*state != ServiceState::kRunning && *state != ServiceState::kStopPending)) break;
    }
    // systemd takes a start of a stopping unit as a restart once it has
    // stopped; a unit still running would only ignore the start.
    if (state == ServiceState::kRunning)
      return Failed(std::string(unit) + " did not stop within " + std::to_string(options.max_polls) + " seconds.");
  }

  platform::SystemctlResult start = control.Start(unit);
  if (!start.Succeeded()) return Failed(start.ErrorText());
  return {true, {}};
}

bool StartDisplayIfNotRunning(const std::filesystem::path& program_folder) {
  return StartDisplayIfNotRunning(program_folder, "/proc");
}

bool StartDisplayIfNotRunning(const std::filesystem::path& program_folder, const std::filesystem::path& proc_root) {
  // Names are compared without regard to letter case, so a process whose name differs only in case
  // counts as the running display.
  for (const std::string& name : platform::RunningProgramNames(proc_root))
    if (QString::fromStdString(name).compare(QLatin1String(kDisplayProgram), Qt::CaseInsensitive) == 0) return true;
  const QString program = QString::fromStdString((program_folder / kDisplayProgram).string());
  // The working folder is the program folder; startDetached gives false when the program cannot be
  // started, for example when it is absent.
  return QProcess::startDetached(program, QStringList{}, QString::fromStdString(program_folder.string()));
}

}  // namespace telvar::editor
