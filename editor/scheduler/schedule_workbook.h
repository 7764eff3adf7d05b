#pragma once
// The schedule editor's export: the hour table of one subject (84 days from
// the first day of its coverage grid, 24 hours) and its subject information,
// as an Excel workbook (.xlsx, one sheet "Schedule") or as comma-separated
// text.
//
// Layout of both: row 1 the subject ID; rows 2 and 3 the dates "dd-MMM-yy"
// and weekdays of columns B onwards; rows 4 to 27 "Hour: 0" to "Hour: 23"
// with each cell's mark ("" free, "Sch.", "M. Sch.", "M. Desch."), coloured
// by state in the workbook; then the subject information and the legend of
// the marks.
//
// Any thread. The file appears complete or not at all (written beside it and
// renamed); failures return false and say why in `error`.
#include <filesystem>
#include <string>

#include "core/schedule/hour_table.h"

namespace telvar::editor {

bool WriteScheduleWorkbook(const std::filesystem::path& file, const TSubject& subject, const TCoverageGrid& coverage,
                           std::string& error);
bool WriteScheduleCsv(const std::filesystem::path& file, const TSubject& subject, const TCoverageGrid& coverage,
                      std::string& error);

// Row and column of the table's first hour cell (0-based: row 4, column B).
inline constexpr int kWorkbookFirstHourRow = 3;
inline constexpr int kWorkbookFirstDayColumn = 1;

}  // namespace telvar::editor
