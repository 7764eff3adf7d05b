/*
 * Drives systemd units by running systemctl, through RunCommand, with standard error merged into
 * the output. Run prepends the configured command to the words and records the whole command line
 * with the outcome; the other operations are fixed word lists around Run. QueryState parses the
 * Name=value lines of systemctl show into a ServiceState through ShownValue and ServiceStateOf.
 * ErrorText turns a failed run into one message.
 */
#include "platform/service_control.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace telvar::platform {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The value of a "Name=value" line of systemctl show; nothing when missing.
std::optional<std::string_view> ShownValue(std::string_view output, std::string_view name) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = Trimmed(output.substr(0, end));
    // The character after the name must be '=', so "LoadStateX=1" does not match "LoadState";
    // "ActiveState=active" gives "active", and "ActiveState=" gives an empty value.
    if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == '=')
      return line.substr(name.size() + 1);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string SystemctlResult::ErrorText() const {
  if (Succeeded()) return {};
  if (!Ran()) {
    char buffer[256];
    // This strerror_r is the variant that returns a char pointer, which may point into buffer or
    // at a static string; errno 2 gives "No such file or directory (0x2)".
    const char* message = ::strerror_r(command.start_error, buffer, sizeof buffer);
    char code[24];
    std::snprintf(code, sizeof code, " (0x%x)", static_cast<unsigned>(command.start_error));
    return std::string(message != nullptr ? message : "") + code;
  }
  std::string_view said = Trimmed(command.output);
  if (!said.empty()) return std::string(said);
  std::string line;
  // With no output this gives, for example, "systemctl start x" in quotes followed by "exited with
  // status 5".
  for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + argument;
  return "\"" + line + "\" exited with status " + std::to_string(command.exit_code);
}

ServiceControl::ServiceControl(std::string systemctl) : systemctl_(std::move(systemctl)) {}

ServiceControl ServiceControl::FromEnvironment() {
  const char* value = std::getenv("TELVAR_SYSTEMCTL");
  return ServiceControl(value != nullptr && *value != '\0' ? value : "systemctl");
}

SystemctlResult ServiceControl::Run(std::vector<std::string> words) const {
  SystemctlResult result;
  result.arguments = std::move(words);
  // The command becomes argv[0], so arguments holds the complete command line.
  result.arguments.insert(result.arguments.begin(), systemctl_);
  result.command = RunCommand(result.arguments, /*merge_errors=*/true);
  return result;
}

ServiceState ServiceStateOf(std::string_view load_state, std::string_view active_state) {
  // A unit systemd does not know counts as missing whatever its active state; any active state not
  // listed here, such as "active" or "reloading", counts as running.
  if (load_state == "not-found") return ServiceState::kMissing;
  if (active_state == "inactive") return ServiceState::kStopped;
  if (active_state == "activating") return ServiceState::kStartPending;
  if (active_state == "deactivating") return ServiceState::kStopPending;
  if (active_state == "failed") return ServiceState::kFailed;
  return ServiceState::kRunning;
}

std::optional<ServiceState> ServiceControl::QueryState(std::string_view unit, SystemctlResult* failure) const {
  SystemctlResult result = Run({"show", "--property=LoadState,ActiveState", std::string(unit)});
  std::optional<std::string_view> load = ShownValue(result.command.output, "LoadState");
  std::optional<std::string_view> active = ShownValue(result.command.output, "ActiveState");
  // A state is given only when the run succeeded and both values are present and ActiveState is
  // not empty.
  if (result.Succeeded() && load && active && !active->empty()) return ServiceStateOf(*load, *active);
  if (failure != nullptr) {
    // A run that "succeeded" without naming a state is still no answer.
    if (result.Succeeded()) result.command.exit_code = -1;
    *failure = std::move(result);
  }
  return std::nullopt;
}

SystemctlResult ServiceControl::RequestStop(std::string_view unit) const {
  // --no-block returns once the stop job is queued; QueryState tells when the unit has stopped.
  return Run({"stop", "--no-block", std::string(unit)});
}

SystemctlResult ServiceControl::Start(std::string_view unit) const { return Run({"start", std::string(unit)}); }

SystemctlResult ServiceControl::Enable(std::string_view unit) const {
  return Run({"--quiet", "enable", std::string(unit)});
}

SystemctlResult ServiceControl::Disable(std::string_view unit) const {
  return Run({"--quiet", "disable", std::string(unit)});
}

SystemctlResult ServiceControl::DaemonReload() const { return Run({"daemon-reload"}); }

}  // namespace telvar::platform
