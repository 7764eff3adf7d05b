// The serial driver's property documents come from the configuration, which
// an administrator (or a copied database) supplies. Every reader takes any
// text, and what a reader makes of it is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/serial/driver_properties.h"
#include "drivers/serial/serial_documents.h"
#include "drivers/toolkit/tests/document_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar::serial;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  telvar::testing::DocumentRoundTrip(text, ReadDriverProperties, DriverDocument);
  telvar::testing::DocumentRoundTrip(text, ReadMonitorDocument, WriteMonitorDocument);
  telvar::testing::DocumentRoundTrip(text, ReadTagDocument, WriteTagDocument);
  telvar::testing::DocumentRoundTrip(text, ReadRecipientDocument, WriteRecipientDocument);
  return 0;
}
