// The serial driver's property documents come from the configuration, which
// an administrator (or a copied database) supplies. Every reader takes any
// text, and what a reader makes of it is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "drivers/serial/driver_properties.h"
#include "drivers/serial/serial_documents.h"

namespace {

template <typename Read, typename Write>
void RoundTrip(std::string_view text, Read read, Write write) {
  const std::string once = write(read(text));
  if (write(read(once)) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar::serial;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrip(text, ReadDriverProperties, DriverDocument);
  RoundTrip(text, ReadMonitorDocument, WriteMonitorDocument);
  RoundTrip(text, ReadTagDocument, WriteTagDocument);
  RoundTrip(text, ReadRecipientDocument, WriteRecipientDocument);
  return 0;
}
