#pragma once
// What the operator picks for a history report: the column to group by and
// the column to order by (the twelve report columns), the message types and
// categories to show, and how these choices are kept in the program's INI
// file. No user interface here: the window and the command line share it.
#include <array>
#include <string>
#include <string_view>

#include "platform/hive.h"

namespace telvar::history {

// How the cells of a column are written (see CellText in history_report.h).
enum class TCellKind { kTime, kStatus, kType, kCategory, kMonitor, kText };

// The cell rule of a database column, by its name: the first of "Time",
// "Status", "Type", "Category" that the name contains (letter case ignored)
// wins; a name containing "Monitor" is a text that is never empty; any other
// column is plain text.
TCellKind CellKindOf(std::string_view column_name);

struct THistoryColumn {
  std::string_view caption;  // the item in the group-by and order-by lists
  std::string_view column;   // the column of TelvarHistory
  TCellKind kind;            // CellKindOf(column)
};

inline constexpr int kColumnCount = 12;
// The report columns in list order: "Timestamp" (MsgTime) ... "Sub level(s)" (MsgSubLevels).
const std::array<THistoryColumn, kColumnCount>& HistoryColumns();
// The sequence number column, which every report shows second.
inline constexpr std::string_view kSequenceNumberColumn = "MsgSequenceNumber";

// The type and category boxes as bit masks, as the INI file keeps them.
inline constexpr unsigned kTypeError = 1, kTypeWarning = 2, kTypeHint = 4;
inline constexpr unsigned kAllTypes = kTypeError | kTypeWarning | kTypeHint;
inline constexpr unsigned kCategoryOperator = 1, kCategorySupport = 2, kCategoryRandD = 4,
                          kCategoryManagement = 8;
inline constexpr unsigned kAllCategories = kCategoryOperator | kCategorySupport | kCategoryRandD | kCategoryManagement;

struct THistoryChoices {
  int order_by = 0;  // index into HistoryColumns()
  int group_by = 7;  // "Event time"
  unsigned types = kTypeError | kTypeWarning;
  unsigned categories = kCategoryOperator | kCategorySupport;

  bool operator==(const THistoryChoices&) const = default;
};

// The numbers a report selects: "0", then ",1" for errors, ",2" for
// warnings, ",3" for hints (categories: ",1" operator ... ",4" management).
// Built from the mask alone, so the lists only ever hold these digits.
std::string TypeList(unsigned types);
std::string CategoryList(unsigned categories);

// The INI keys "orderby", "groupby", "types" and "categories" of `section`.
// Each key is read on its own: a missing key, or one that is not a whole
// number in its range (column 0 to 11, types 0 to 7, categories 0 to 15),
// takes the default of THistoryChoices.
THistoryChoices ReadChoices(const platform::SettingsHive& ini, std::string_view section);
// False when a key could not be written (the hive's LastError says why).
bool WriteChoices(platform::SettingsHive& ini, std::string_view section, const THistoryChoices& choices);

}  // namespace telvar::history
