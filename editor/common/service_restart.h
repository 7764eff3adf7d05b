#pragma once
// The properties editor's restart of the engine's service, so that a saved
// configuration takes effect, and the start of the message display beside it.
//
// The service is the systemd unit of the service wrapper (service/names.h),
// reached through platform::ServiceControl; a missing unit is created by
// running the wrapper's "-install" from the program folder.
//
// Both calls block (the restart up to the service's stop, polled once a
// second for at most 20 minutes) and are meant for the main thread behind a
// busy cursor. Not re-entrant.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/service_control.h"

namespace telvar::editor {

struct TServiceRestartResult {
  bool ok = false;
  // Ready to show in an error box when !ok: "Failed to (re)start the
  // QARN-Telvar!\nError:..." with the system's words, or the "Failed to open
  // the Service Control manager!..." text when systemctl cannot be used at all.
  std::string error_text;
};

struct TServiceRestartOptions {
  platform::ServiceControl control = platform::ServiceControl::FromEnvironment();
  // Waits one second between two looks at a stopping service.
  std::function<void()> pause_one_second;
  int max_polls = 1200;
};

// Creates the service when it is missing, stops it when it runs (waiting
// until it has stopped) and starts it. Succeeds only when the start did. A
// service found starting is left alone and reported as a failure (the user
// may try again once it runs); a stop that is refused or never completes is a
// failure too, as starting a service that still runs would change nothing.
TServiceRestartResult RestartTelvarService(const std::filesystem::path& program_folder);
TServiceRestartResult RestartTelvarService(const std::filesystem::path& program_folder,
                                           const TServiceRestartOptions& options);

// Starts program_folder/telvardisplay, detached from the editor, when no
// running program is named "telvardisplay" (letter case ignored, named as the
// local monitor names processes). The full path keeps PATH out of the choice
// of what runs. True when a display runs or was started; false when it could
// not be started. `proc_root` is the proc file system (tests pass a folder
// laid out like it).
bool StartDisplayIfNotRunning(const std::filesystem::path& program_folder);
bool StartDisplayIfNotRunning(const std::filesystem::path& program_folder, const std::filesystem::path& proc_root);

// The restart's two failure texts.
std::string ServiceManagerFailureText(const std::string& system_text);
std::string ServiceRestartFailureText(const std::string& system_text);

}  // namespace telvar::editor
