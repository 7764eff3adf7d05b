// The native driver's channel documents come from the configuration. Any
// text reads without a fault, and what is read is written and read back
// unchanged (every byte of host, user and password survives the escape).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/native/native_driver.h"
#include "drivers/toolkit/tests/document_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  telvar::testing::DocumentRoundTrip(text, ReadNativeProperties, WriteNativeProperties);
  return 0;
}
