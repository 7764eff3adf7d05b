#pragma once
// telvarhistview's command line. Without options it opens the window (any
// argument that does not start with "--" is left to Qt); with options it
// writes one report to a file and exits, for scripts and cron jobs, without
// a window and without a display server.
#include <iosfwd>
#include <string>
#include <vector>

#include "history/history_choices.h"

namespace telvar::history {

// Exit codes of the report command.
inline constexpr int kExitDone = 0, kExitFailed = 1, kExitUsage = 2;

extern const char* const kHistoryHelp;

struct THistoryCommand {
  enum class Kind { kWindow, kHelp, kReport, kUsageError };
  Kind kind = Kind::kWindow;
  THistoryChoices choices;  // the window's defaults unless given
  std::string from, to;     // as given; checked when the report is made
  std::string report_file;
  std::string error;        // kUsageError: what is wrong
};

// `arguments` without the program name.
THistoryCommand ParseHistoryCommandLine(const std::vector<std::string>& arguments);

// Makes the report of a kReport command with the database of the machine
// hive (installation home) and the style sheet beside the program. Writes
// one line to `errors` when it fails. Returns the exit code.
int RunHistoryReportCommand(const THistoryCommand& command, std::ostream& errors);

}  // namespace telvar::history
