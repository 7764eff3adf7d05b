#pragma once
// The history report: the query over TelvarHistory for a period and the
// operator's choices, and the HTML table written from its rows. Shared by the
// window and the command line; no user interface here.
//
// The report is a table of 13 cells per row: the group-by column, the
// sequence number, then the other eleven columns in list order. Rows come
// sorted by the group column, the sequence number and the order-by column.
// A group or sequence number cell that repeats the row above has its own
// class ("samegroup", "sameseqnbr") so the style sheet can make it quiet.
//
// Texts from the database are written escaped (&, <, >, ") and as valid
// UTF-8, which the report declares: an event text with markup in it is shown
// as the text it is.
//
// Threads: one caller at a time per database object (the database layer's rule).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/database_params.h"
#include "core/database/sql.h"
#include "history/history_choices.h"
#include "history/history_period.h"

namespace telvar::history {

inline constexpr std::string_view kSystemTitle = "QARN-Telvar";
// The file name of the style sheet (beside the program) and of the report in
// the temporary folder.
inline constexpr std::string_view kStylesheetName = "telvarhistview.css";
inline constexpr std::string_view kReportFileName = "telvarhistview.htm";

// The text of a status code in a report ("Dispatched to" for 21 and 37);
// empty for a code that has none, 0 included.
std::string_view StatusText(std::int64_t status);

// The plain text of one cell; empty when the cell shows nothing (written as
// a non-breaking space):
//   kTime      "05-Mar-24 14:30:15"; empty for a null or a text that is no date-time
//   kStatus    StatusText
//   kType      "Error", "Warning", "Hint" for 1 to 3
//   kCategory  "Operator", "Support", "R&D", "Management" for 1 to 4
//   kMonitor   the text without surrounding blanks; "Local Monitor" when that is empty
//   kText      the text without surrounding blanks
// A code column holding something that is no number shows nothing.
std::string CellText(TCellKind kind, const TSqlValue& value);

// &, <, > and " as character references; bytes that are not UTF-8 are taken
// as Latin-1 (the database layer's rule for texts).
std::string EscapeHtml(std::string_view text);

// The address of a local file for an HTML attribute: "file:" and the
// absolute path, with every byte outside letters, digits and "/-._~"
// percent-encoded.
std::string FileUrl(const std::filesystem::path& file);

// The report query: rows of the period (:startofperiod, :endofperiod) whose
// type and category are in the lists of the choices, sorted as above.
std::string HistoryQuerySql(const THistoryChoices& choices);

// Runs the report query on `database` (which must be open) and returns the
// report, linking the style sheet `stylesheet`. Throws TDatabaseError when
// the query fails.
std::string WriteHistoryReport(TDatabaseParams& database, const THistoryChoices& choices,
                               const THistoryPeriod& period, const std::filesystem::path& stylesheet);

// The whole job of a refresh: opens the database, writes the report and puts
// it into `report_file` as a whole (ReplaceFileContents, permission bits
// `mode`). Nothing on success; otherwise the text to show: the database
// layer's last error when the database cannot be opened, else the error of
// the query or of the file.
std::optional<std::string> ProduceHistoryReport(TDatabaseParams& database, const THistoryChoices& choices,
                                                const THistoryPeriod& period,
                                                const std::filesystem::path& stylesheet,
                                                const std::filesystem::path& report_file, unsigned mode);

}  // namespace telvar::history
