// The SMS driver's property documents come from the configuration. Every
// reader takes any text, and what a reader makes of it is written and read
// back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/sms/sms_documents.h"
#include "drivers/toolkit/tests/document_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar::sms;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  telvar::testing::DocumentRoundTrip(text, ReadDriverDocument, WriteDriverDocument);
  telvar::testing::DocumentRoundTrip(text, ReadMonitorDocument, WriteMonitorDocument);
  telvar::testing::DocumentRoundTrip(text, ReadTagDocument, WriteTagDocument);
  telvar::testing::DocumentRoundTrip(text, ReadRecipientDocument, WriteRecipientDocument);
  return 0;
}
