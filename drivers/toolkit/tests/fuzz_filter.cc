// Filter texts are typed by users: any bytes give words that each occur in
// the upper-cased filter text, and the filter matches its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "drivers/toolkit/filter_list.h"
#include "drivers/toolkit/text_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  telvar::TFilterList filter(text);
  const std::string upper = telvar::UpperCaseText(text);
  for (const std::string& word : filter.Words()) {
    if (word.empty() || upper.find(word) == std::string::npos) std::abort();
  }
  if (!filter.Match(upper)) std::abort();
  return 0;
}
