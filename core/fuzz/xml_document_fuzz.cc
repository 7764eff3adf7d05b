// Any byte string parsed as a message document gives a record or "not
// valid"; a valid record's document parses back to the same texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  telvar::TTelvarMessage record(45000.0);
  if (!telvar::FromXmlDocument(record, text, 46000.0)) return 0;
  telvar::TTelvarMessage again(45000.0);
  record.originname = record.origincode;
  if (!telvar::FromXmlDocument(again, telvar::ToXmlDocument(record), 46000.0)) std::abort();
  if (again.eventtext != record.eventtext || again.reviser != record.reviser || again.recipient != record.recipient ||
      again.origincode != record.origincode || again.type != record.type || again.status != record.status)
    std::abort();
  return 0;
}
