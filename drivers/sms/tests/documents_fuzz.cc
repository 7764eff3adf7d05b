// The SMS driver's property documents come from the configuration. Every
// reader takes any text, and what a reader makes of it is written and read
// back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "drivers/sms/sms_documents.h"

namespace {

template <typename Read, typename Write>
void RoundTrip(std::string_view text, Read read, Write write) {
  const std::string once = write(read(text));
  if (write(read(once)) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar::sms;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrip(text, ReadDriverDocument, WriteDriverDocument);
  RoundTrip(text, ReadMonitorDocument, WriteMonitorDocument);
  RoundTrip(text, ReadTagDocument, WriteTagDocument);
  RoundTrip(text, ReadRecipientDocument, WriteRecipientDocument);
  return 0;
}
