/*
 * Maps the twelve report columns to their database names and cell rules, turns the type and
 * category masks into the number lists a report selects on, and reads and writes the four choices
 * in one INI section. ReadChoices checks each key on its own against its range, so one bad value
 * resets only that field to its default. WriteChoices tries all four keys even after one fails.
 * HistoryColumns builds its table on the first call and hands out the same array after that.
 */
#include "history/history_choices.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace telvar::history {
namespace {

// Case-insensitive substring test: std::search with a comparator that lowers both characters. The
// cast to unsigned char keeps negative chars out of std::tolower, where they would be undefined.
bool ContainsNoCase(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

constexpr std::string_view kOrderByKey = "orderby", kGroupByKey = "groupby", kTypesKey = "types",
                           kCategoriesKey = "categories";

// The list starts with "0", so a zero mask still gives a non-empty list. Each set bit among the
// lowest `count` bits adds its 1-based number, and higher bits are ignored. Example: mask 5, count
// 3 sets bits 0 and 2 and gives "0,1,3". The '1' + bit arithmetic only yields digits while count
// stays at 9 or below.
std::string NumberList(unsigned mask, int count) {
  std::string list = "0";
  for (int bit = 0; bit < count; ++bit) {
    if (mask & (1u << bit)) {
      list += ',';
      list += static_cast<char>('1' + bit);
    }
  }
  return list;
}

// A missing key and a value outside 0..highest both give nullopt, so the caller keeps its default.
std::optional<long long> InRange(const platform::SettingsHive& ini, std::string_view section, std::string_view key,
                                 long long highest) {
  auto value = ini.ReadInteger(section, key);
  if (!value || *value < 0 || *value > highest) return std::nullopt;
  return value;
}

}  // namespace

// Order matters because the first match wins. "MsgEventTime" and "MsgReviseTime" both contain
// "Time" and become kTime, and "MsgMonitor" is reached only after the earlier words fail to match.
TCellKind CellKindOf(std::string_view column_name) {
  if (ContainsNoCase(column_name, "Time")) return TCellKind::kTime;
  if (ContainsNoCase(column_name, "Status")) return TCellKind::kStatus;
  if (ContainsNoCase(column_name, "Type")) return TCellKind::kType;
  if (ContainsNoCase(column_name, "Category")) return TCellKind::kCategory;
  if (ContainsNoCase(column_name, "Monitor")) return TCellKind::kMonitor;
  return TCellKind::kText;
}

const std::array<THistoryColumn, kColumnCount>& HistoryColumns() {
  // The lambda runs once, on the first call, as a function-local static. Captions and column names
  // are views into string literals, which have static storage, so the views stay valid.
  static const std::array<THistoryColumn, kColumnCount> columns = [] {
    constexpr std::pair<std::string_view, std::string_view> table[kColumnCount] = {
        {"Timestamp", "MsgTime"},          {"Type", "MsgType"},
        {"Category", "MsgCategory"},       {"Status", "MsgStatus"},
        {"Recipient", "MsgRecipientName"}, {"Reviser", "MsgReviserName"},
        {"Event text", "MsgEventText"},    {"Event time", "MsgEventTime"},
        {"Revise time", "MsgReviseTime"},  {"Monitor", "MsgMonitor"},
        {"Root level", "MsgRootLevel"},    {"Sub level(s)", "MsgSubLevels"},
    };
    std::array<THistoryColumn, kColumnCount> result{};
    for (int i = 0; i < kColumnCount; ++i)
      result[i] = THistoryColumn{table[i].first, table[i].second, CellKindOf(table[i].second)};
    return result;
  }();
  return columns;
}

// Types use three bits and categories four. For example, TypeList(kTypeError | kTypeWarning) gives
// "0,1,2".
std::string TypeList(unsigned types) { return NumberList(types, 3); }
std::string CategoryList(unsigned categories) { return NumberList(categories, 4); }

THistoryChoices ReadChoices(const platform::SettingsHive& ini, std::string_view section) {
  THistoryChoices choices;
  // The highest column index is 11, and the type and category limits are the full masks, 7 and 15.
  if (auto v = InRange(ini, section, kOrderByKey, kColumnCount - 1)) choices.order_by = static_cast<int>(*v);
  if (auto v = InRange(ini, section, kGroupByKey, kColumnCount - 1)) choices.group_by = static_cast<int>(*v);
  if (auto v = InRange(ini, section, kTypesKey, kAllTypes)) choices.types = static_cast<unsigned>(*v);
  if (auto v = InRange(ini, section, kCategoriesKey, kAllCategories)) choices.categories = static_cast<unsigned>(*v);
  return choices;
}

bool WriteChoices(platform::SettingsHive& ini, std::string_view section, const THistoryChoices& choices) {
  // Each later write sits on the left of && so it runs even after an earlier failure. The result
  // is true only when all four writes succeeded.
  bool written = ini.WriteInteger(section, kOrderByKey, choices.order_by);
  written = ini.WriteInteger(section, kGroupByKey, choices.group_by) && written;
  written = ini.WriteInteger(section, kTypesKey, choices.types) && written;
  written = ini.WriteInteger(section, kCategoriesKey, choices.categories) && written;
  return written;
}

}  // namespace telvar::history
