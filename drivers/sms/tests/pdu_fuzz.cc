// Decodes outside PDUs: "<tpdu length>\n<hex>". Any input must give a
// message or an error, never a read outside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "drivers/sms/pdu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  int length = 0;
  if (newline != std::string_view::npos) {
    length = std::atoi(std::string(input.substr(0, std::min<std::size_t>(newline, 6))).c_str());
    input.remove_prefix(newline + 1);
  }
  telvar::sms::SMS_DATA message;
  std::string error;
  if (!telvar::sms::DecodeDeliverPdu(input, length, &message, &error) && error.empty()) std::abort();
  return 0;
}
