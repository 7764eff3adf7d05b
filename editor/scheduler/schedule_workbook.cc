/*
 * Exports a subject's hour table as an xlsx workbook or as CSV, both written from the same Sheet
 * layout. LayOut builds rows of text cells, each tagged with a style and, for state cells, a
 * state. The rows are: the ID title, a date row, a weekday row, one row per hour, the subject
 * information, and the state legend. Workbook wraps libxlsxwriter and gives each cell a format
 * cached by style and state. WriteScheduleWorkbook writes into a ".partial" file beside the target
 * and renames it into place only when writing and closing both succeeded. CSV output joins the
 * texts with commas and CRLF line ends, and quotes fields where needed.
 */
#include "editor/scheduler/schedule_workbook.h"

#include <xlsxwriter.h>

#include <map>
#include <vector>

#include "core/database/sql.h"
#include "platform/text_file.h"

namespace telvar::editor {
namespace {

enum class CellStyle { kPlain, kTitle, kHeader, kWeekendHeader, kRowHeader, kWrapped, kState };

struct Cell {
  std::string text;
  CellStyle style = CellStyle::kPlain;
  // Other styles keep kFree, so all their cells share one format key.
  THourState state = THourState::kFree;  // for kState
};

using Sheet = std::vector<std::vector<Cell>>;

// The one layout both formats write.
Sheet LayOut(const TSubject& subject, const TCoverageGrid& coverage) {
  Sheet sheet;
  // Row 0 holds only the subject's ID, as the title.
  sheet.push_back({{subject.id, CellStyle::kTitle}});
  // Both header rows begin with an empty cell, so the days line up with the hour cells to the
  // right of each hour row's header.
  std::vector<Cell> dates{{}}, weekdays{{}};
  for (int column = 0; column < kManualGridDays; ++column) {
    const std::int64_t day = coverage.first_day + column;
    const int weekday = DayOfWeek(static_cast<TDateTime>(day));
    const CellStyle style = weekday == 1 || weekday == 7 ? CellStyle::kWeekendHeader : CellStyle::kHeader;
    dates.push_back({DayDateText(day), style});
    weekdays.push_back({DayNameText(day), style});
  }
  sheet.push_back(std::move(dates));
  sheet.push_back(std::move(weekdays));
  for (int hour = 0; hour < kManualGridHours; ++hour) {
    std::vector<Cell> row{{HourRowText(hour), CellStyle::kRowHeader}};
    for (int column = 0; column < kManualGridDays; ++column) {
      const THourState state = CellState(subject, coverage, hour, column);
      // A state whose mark is empty still gets a cell, so its colour still appears in the
      // workbook.
      row.push_back({std::string(HourStateMark(state)), CellStyle::kState, state});
    }
    sheet.push_back(std::move(row));
  }
  // Empty rows separate the grid, the subject information and the legend.
  sheet.emplace_back();
  for (std::vector<std::string>& info : SubjectInformation(subject)) {
    std::vector<Cell> row;
    // The texts are moved out of the temporary vector returned by SubjectInformation.
    for (std::string& text : info) row.push_back({std::move(text), CellStyle::kWrapped});
    sheet.push_back(std::move(row));
  }
  sheet.emplace_back();
  for (THourState state : kHourStates)
    sheet.push_back({{std::string(HourStateMark(state)), CellStyle::kState, state},
                     {std::string(HourStateText(state)), CellStyle::kPlain}});
  return sheet;
}

std::string CsvField(const std::string& text) {
  // For example, a"b,c becomes "a""b,c"; text with no comma, quote, CR or LF is written as it is.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

class Workbook {
 public:
  // book_ is null when workbook_new fails; Write() reports that instead of touching the library.
  explicit Workbook(const std::string& file) : book_(workbook_new(file.c_str())) {}
  ~Workbook() {
    if (book_) workbook_close(book_);  // only after a failure: Close() took it otherwise
  }
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  bool Write(const Sheet& sheet, std::string& error) {
    if (!book_) {
      error = "Cannot create the workbook";
      return false;
    }
    lxw_worksheet* page = workbook_add_worksheet(book_, "Schedule");
    if (!page) {
      error = "Cannot add the sheet";
      return false;
    }
    // Column 0 holds the hour labels, 12 wide; each day column is 10, in the library's character
    // width units.
    worksheet_set_column(page, 0, 0, 12, nullptr);
    worksheet_set_column(page, kWorkbookFirstDayColumn, kWorkbookFirstDayColumn + kManualGridDays - 1, 10, nullptr);
    // Freezing at the first hour row and the first day column keeps the date and hour headers in
    // view while scrolling.
    worksheet_freeze_panes(page, kWorkbookFirstHourRow, kWorkbookFirstDayColumn);
    for (std::size_t r = 0; r < sheet.size(); ++r) {
      for (std::size_t c = 0; c < sheet[r].size(); ++c) {
        const Cell& cell = sheet[r][c];
        lxw_format* format = Format(cell);
        const lxw_row_t row = static_cast<lxw_row_t>(r);
        const lxw_col_t col = static_cast<lxw_col_t>(c);
        // Workbook texts must be UTF-8; a stray byte of a name is taken as Latin-1.
        const lxw_error result = cell.text.empty()
                                     ? worksheet_write_blank(page, row, col, format)
                                     : worksheet_write_string(page, row, col, ToValidUtf8(cell.text).c_str(), format);
        if (result != LXW_NO_ERROR) {
          error = lxw_strerror(result);
          return false;
        }
      }
    }
    return true;
  }

  bool Close(std::string& error) {
    const lxw_error result = workbook_close(book_);
    // book_ is cleared even when closing fails, so the destructor does not close the workbook a
    // second time.
    book_ = nullptr;
    if (result != LXW_NO_ERROR) error = lxw_strerror(result);
    return result == LXW_NO_ERROR;
  }

 private:
  lxw_format* Format(const Cell& cell) {
    // For example, kState (6) with state 2 gives key 98. Keys stay distinct while state values
    // stay below 16.
    const int key = static_cast<int>(cell.style) * 16 + static_cast<int>(cell.state);
    if (auto found = formats_.find(key); found != formats_.end()) return found->second;
    // The format belongs to the workbook; the map only reuses it for later cells with the same
    // key.
    lxw_format* format = workbook_add_format(book_);
    switch (cell.style) {
      case CellStyle::kPlain:
        break;
      case CellStyle::kTitle:
        format_set_bold(format);
        break;
      // Weekend headers add the grey ground, then fall through to take the same alignment and
      // border as plain headers.
      case CellStyle::kWeekendHeader:
        format_set_bg_color(format, 0xDDDDDD);
        [[fallthrough]];
      case CellStyle::kHeader:
        format_set_align(format, LXW_ALIGN_CENTER);
        format_set_border(format, LXW_BORDER_THIN);
        break;
      case CellStyle::kRowHeader:
        format_set_bold(format);
        format_set_border(format, LXW_BORDER_THIN);
        break;
      case CellStyle::kWrapped:
        format_set_text_wrap(format);
        format_set_align(format, LXW_ALIGN_VERTICAL_TOP);
        break;
      case CellStyle::kState:
        format_set_bg_color(format, HourStateColour(cell.state));
        format_set_pattern(format, LXW_PATTERN_SOLID);
        format_set_border(format, LXW_BORDER_THIN);
        format_set_align(format, LXW_ALIGN_CENTER);
        if (cell.state == THourState::kManualOn) format_set_font_color(format, LXW_COLOR_WHITE);
        break;
    }
    formats_[key] = format;
    return format;
  }

  lxw_workbook* book_;
  std::map<int, lxw_format*> formats_;  // owned by the workbook
};

// A temporary name beside the file; the workbook library writes it whole at close.
std::filesystem::path TemporaryBeside(const std::filesystem::path& file) {
  std::filesystem::path temporary = file;
  temporary += ".partial";
  return temporary;
}

}  // namespace

bool WriteScheduleWorkbook(const std::filesystem::path& file, const TSubject& subject, const TCoverageGrid& coverage,
                           std::string& error) {
  const std::filesystem::path temporary = TemporaryBeside(file);
  bool written = false;
  {
    Workbook book(temporary.string());
    // && skips Close() when Write() fails; in that case the destructor closes the book when the
    // scope ends.
    written = book.Write(LayOut(subject, coverage), error) && book.Close(error);
  }
  std::error_code ignored;
  if (written) {
    std::error_code renamed;
    // The error_code overload keeps a failed rename from throwing; its message goes into error.
    std::filesystem::rename(temporary, file, renamed);
    if (!renamed) return true;
    error = "Cannot replace " + file.string() + ": " + renamed.message();
  }
  // Any failure, including a failed rename, deletes the partial file, and a failed delete is
  // ignored.
  std::filesystem::remove(temporary, ignored);
  return false;
}

bool WriteScheduleCsv(const std::filesystem::path& file, const TSubject& subject, const TCoverageGrid& coverage,
                      std::string& error) {
  std::string text;
  for (const std::vector<Cell>& row : LayOut(subject, coverage)) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) text += ',';
      text += CsvField(row[c].text);
    }
    // Every row, including empty ones, ends with CRLF, so the rows keep the workbook's positions.
    text += "\r\n";
  }
  // The whole text is built in memory and handed over in one call.
  return platform::WriteTextFileAtomically(file, text, error);
}

}  // namespace telvar::editor
