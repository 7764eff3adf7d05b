// The native driver's channel documents come from the configuration. Any
// text reads without a fault, and what is read is written and read back
// unchanged (every byte of host, user and password survives the escape).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "drivers/native/native_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string once = WriteNativeProperties(ReadNativeProperties(text));
  if (WriteNativeProperties(ReadNativeProperties(once)) != once) std::abort();
  return 0;
}
