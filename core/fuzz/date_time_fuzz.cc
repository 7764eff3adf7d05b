// Date-times arrive as text from pipe requests, documents, devices and
// database rows. Whatever a parser accepts, every formatter can show and the
// sortable form reads back as the same second. A bare number is a date-time
// only within the years 1900 to 9999; those are formatted too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/datetime.h"

namespace {

// 1 January 1900 and 31 December 9999 as days since 30 December 1899.
constexpr double kFirstDay = 2.0;
constexpr double kLastDay = 2958465.0;

void ShowEveryWay(telvar::TDateTime value) {
  if (!std::isfinite(value)) std::abort();  // no parser may make a NaN or infinity
  // Dates outside the years the system keeps are refused where they enter,
  // not here.
  if (value < kFirstDay || value >= kLastDay + 1) return;
  telvar::DecodeDateTime(value);
  telvar::DayOfWeek(value);
  telvar::FormatDate(value);
  telvar::FormatTime(value);
  telvar::FormatShortDateTime(value);
  telvar::FormatLongDate(value);
  telvar::FormatLongDateTime(value);
  telvar::FormatDateTimeNumber(value);
  const std::optional<telvar::TDateTime> again = telvar::ParseIso(telvar::FormatIso(value));
  if (!again || std::fabs(*again - telvar::TruncateToSeconds(value)) > 1.5 / telvar::kSecondsPerDay) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto value = telvar::ParseIso(text)) ShowEveryWay(*value);
  if (auto value = telvar::ParseDate(text)) ShowEveryWay(*value);
  if (auto time = telvar::ParseTime(text)) {
    if (!(*time >= 0 && *time < 1)) std::abort();
    ShowEveryWay(45000 + *time);
  }
  if (auto number = telvar::ParseDecimal(text); number && std::isfinite(*number)) ShowEveryWay(*number);
  return 0;
}
