/*
 * Parses telvarhistview's arguments into a THistoryCommand and runs the report command.
 * ParseHistoryCommandLine checks only the syntax and the option values: --from and --to are kept
 * as text. RunHistoryReportCommand later parses them, forms the period and calls
 * ProduceHistoryReport with a default-constructed database object and the style sheet beside the
 * program. A wrong usage comes back as kUsageError with a message. A failure while reporting
 * becomes one line on the error stream and kExitFailed.
 */
#include "history/history_command_line.h"

#include <charconv>
#include <optional>
#include <ostream>
#include <string_view>

#include "core/database/database_params.h"
#include "history/history_report.h"
#include "platform/home.h"

namespace telvar::history {

// The defaults and column numbers stated here match THistoryChoices (group by 7, order by 0, types
// and categories 1,2) and the order of HistoryColumns().
const char* const kHistoryHelp = R"HELP(Usage: telvarhistview [QT OPTIONS]
       telvarhistview --from START --to END [OPTIONS] --report FILE

Without options the history viewer opens its window. With --report it writes
the message history of a period as an HTML report to FILE and exits, without
a window and without a display server (for scripts and cron jobs).

  --from START        start of the period, "YYYY-MM-DD hh:mm:ss" or "YYYY-MM-DD"
  --to END            end of the period (not included), same forms; an end
                      before the start is swapped with it
  --types LIST        message types to show, comma separated:
                      1 error, 2 warning, 3 hint (default 1,2; "" for none)
  --categories LIST   categories to show: 1 operator, 2 support, 3 R&D,
                      4 management (default 1,2; "" for none)
  --group-by N        column to group by (default 7)
  --order-by N        column to order by within a message (default 0)
  --report FILE       where to write the report (replaced as a whole)
  --help              show this text

Columns: 0 Timestamp, 1 Type, 2 Category, 3 Status, 4 Recipient, 5 Reviser,
6 Event text, 7 Event time, 8 Revise time, 9 Monitor, 10 Root level,
11 Sub level(s).

The database is the one named in machine.ini of the installation home
($TELVAR_HOME, else the program's folder). The report links the style sheet
telvarhistview.css beside the program.

Example:
  telvarhistview --from "2024-03-01" --to "2024-03-02" --types 1,2,3 --report /srv/reports/history.htm

Exit status: 0 done, 1 failed (a bad period, a database that cannot be
reached, a file that cannot be written; one line on standard error says why),
2 wrong usage.
)HELP";

namespace {

// Number n sets bit n-1, so "1,3" with highest 3 gives mask 5. An empty list gives mask 0, which
// is how "" selects none. Empty items ("1,,2", ",1"), signs, other characters and numbers outside
// 1..highest reject the whole list. A repeated number just sets the same bit again.
std::optional<unsigned> ParseMask(std::string_view list, int highest) {
  unsigned mask = 0;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    int number = 0;
    auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), number);
    if (error != std::errc() || end != item.data() + item.size() || number < 1 || number > highest)
      return std::nullopt;
    mask |= 1u << (number - 1);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
    if (list.empty()) return std::nullopt;  // a trailing comma
  }
  return mask;
}

// The whole text must be one integer from 0 to 11. Trailing characters such as "7x" are rejected
// through the end-pointer check.
std::optional<int> ParseColumn(std::string_view text) {
  int number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < 0 ||
      number >= kColumnCount)
    return std::nullopt;
  return number;
}

// A bare "YYYY-MM-DD" (10 characters) gets midnight appended. Any length other than 19 is rejected
// before ParseIso, so fractions of a second are refused.
std::optional<TDateTime> ParseMoment(std::string text) {
  if (text.size() == 10) text += " 00:00:00";
  if (text.size() != 19) return std::nullopt;  // whole seconds only
  return ParseIso(text);
}

// Errors of the database layer may span lines; the command says it in one.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Carries only the message. The caller maps kUsageError to the usage exit code.
THistoryCommand Usage(std::string error) {
  THistoryCommand command;
  command.kind = THistoryCommand::Kind::kUsageError;
  command.error = std::move(error);
  return command;
}

}  // namespace

// The last occurrence of a repeated option wins. --help returns at once and ignores everything
// after it, but an error found in an earlier option is returned first.
THistoryCommand ParseHistoryCommandLine(const std::vector<std::string>& arguments) {
  THistoryCommand command;
  bool any_option = false, have_from = false, have_to = false, have_report = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option.rfind("--", 0) != 0) continue;  // Qt's own arguments
    any_option = true;
    if (option == "--help") {
      command.kind = THistoryCommand::Kind::kHelp;
      return command;
    }
    // Every option other than --help takes the next argument as its value, even one starting with
    // "--". So "--from --to" stores "--to" as the start.
    if (i + 1 >= arguments.size()) return Usage(option + " needs a value");
    const std::string& value = arguments[++i];
    if (option == "--from") {
      command.from = value;
      have_from = true;
    } else if (option == "--to") {
      command.to = value;
      have_to = true;
    } else if (option == "--report") {
      if (value.empty()) return Usage("--report needs a file name");
      command.report_file = value;
      have_report = true;
    } else if (option == "--types") {
      auto mask = ParseMask(value, 3);
      if (!mask) return Usage("--types takes numbers 1 to 3 separated by commas, not \"" + value + "\"");
      command.choices.types = *mask;
    } else if (option == "--categories") {
      auto mask = ParseMask(value, 4);
      if (!mask) return Usage("--categories takes numbers 1 to 4 separated by commas, not \"" + value + "\"");
      command.choices.categories = *mask;
    } else if (option == "--group-by" || option == "--order-by") {
      auto column = ParseColumn(value);
      if (!column) return Usage(option + " takes a column number 0 to 11, not \"" + value + "\"");
      (option == "--group-by" ? command.choices.group_by : command.choices.order_by) = *column;
    } else {
      return Usage("unknown option " + option);
    }
  }
  // Only Qt's own arguments, or none at all, leave the kind at kWindow.
  if (!any_option) return command;
  // A missing --report is reported before missing --from or --to.
  if (!have_report) return Usage("--report FILE is needed");
  if (!have_from || !have_to) return Usage("--from and --to are needed");
  command.kind = THistoryCommand::Kind::kReport;
  return command;
}

// The period is checked here, not while parsing. When both moments are bad, the message names the
// --from text.
int RunHistoryReportCommand(const THistoryCommand& command, std::ostream& errors) {
  const auto from = ParseMoment(command.from);
  const auto to = ParseMoment(command.to);
  if (!from || !to) {
    errors << "telvarhistview: not a date and time (YYYY-MM-DD hh:mm:ss): \"" << (!from ? command.from : command.to)
           << "\"\n";
    return kExitFailed;
  }
  // MakePeriod swaps an end before the start, so only two equal moments fail here.
  const auto period = MakePeriod(*from, *to);
  if (!period) {
    errors << "telvarhistview: the period is empty (--from and --to are the same moment)\n";
    return kExitFailed;
  }
  TDatabaseParams database;
  const auto failure = ProduceHistoryReport(database, command.choices, *period,
                                            platform::ProgramFolder() / kStylesheetName, command.report_file, 0644);
  if (failure) {
    // OneLine keeps the promised single line even when the database error spans several.
    errors << "telvarhistview: " << OneLine(*failure) << "\n";
    return kExitFailed;
  }
  return kExitDone;
}

}  // namespace telvar::history
