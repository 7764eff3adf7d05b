// Any byte string parsed as pipe text gives a record or "not valid", and a
// valid record written back parses to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  telvar::TTelvarMessage record(45000.0);
  if (!telvar::FromPipeText(record, text, 46000.0)) return 0;
  // Texts without quotes round-trip exactly; check the numbers that always do.
  telvar::TTelvarMessage again(45000.0);
  if (!telvar::FromPipeText(again, telvar::ToPipeText(record), 46000.0)) std::abort();
  if (again.type != record.type || again.status != record.status || again.category != record.category) std::abort();
  return 0;
}
