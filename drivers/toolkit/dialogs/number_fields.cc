/*
 * Reads numbers typed into dialog text fields with std::from_chars on the trimmed text. A value
 * counts only when the whole text parses. Otherwise the result is nullopt, so Validate can Fail
 * the field. An optional leading '+' is skipped by hand because from_chars does not accept one.
 */
#include "drivers/toolkit/dialogs/number_fields.h"

#include <QLineEdit>

#include <charconv>
#include <cmath>
#include <string>

namespace telvar::dialogs {
namespace {

std::string Trimmed(const QLineEdit* field) { return field->text().trimmed().toStdString(); }

}  // namespace

std::optional<int> WholeNumberIn(const QLineEdit* field, int first, int last) {
  const std::string text = Trimmed(field);
  const char* begin = text.data();
  if (!text.empty() && text[0] == '+') ++begin;
  int value = 0;
  // A value that does not fit in an int comes back as result_out_of_range and so ends as nullopt.
  auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  // The parse must end exactly at the text's end, so "12abc" is rejected even though "12" parses;
  // an empty or blank field is rejected as well.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < first || value > last) return std::nullopt;
  return value;
}

std::optional<double> RealNumberIn(const QLineEdit* field) {
  const std::string text = Trimmed(field);
  const char* begin = text.data();
  if (!text.empty() && text[0] == '+') ++begin;
  double value = 0;
  auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  // std::isfinite turns away "inf" and "nan", which from_chars accepts as doubles.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

}  // namespace telvar::dialogs
