// The MODBUS driver's property documents come from the configuration. Every
// reader takes any text, and a tag read from one decides and describes any
// reading (the document's factor, limit and hysteresis may be anything).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "drivers/modbus/modbus_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ReadDriverProperties(text);
  ReadMonitorProperties(text);
  ReadRecipientProperties(text);
  TModbusTag tag = ReadTagProperties(text);
  for (double value : {0.0, -1.5, 1e300, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
    const int status = TagTransition(tag, value);
    if (status >= 0) TagEventText(tag, value, status);
    TagEventText(tag, value, 0);
    TagEventText(tag, value, 18);
  }
  return 0;
}
