// Configuration texts are imported by administrators from files they edit.
// Any text is either refused with the line at fault or read into rows whose
// export reads back to the same export.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/database/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TConfigurationRows rows;
  try {
    rows = ParseConfigurationText(text);
  } catch (const TConfigurationFormatError& error) {
    if (error.line() < 1) std::abort();
    return 0;
  }
  const std::string exported = FormatConfigurationText(rows);
  try {
    if (FormatConfigurationText(ParseConfigurationText(exported)) != exported) std::abort();
  } catch (const TConfigurationFormatError&) {
    std::abort();  // an export must always import
  }
  return 0;
}
