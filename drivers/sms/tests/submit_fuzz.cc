// Texts to send come from alarms (devices, scripts, other engines) and phone
// numbers from the configuration. Input: the phone number, a line break, the
// text. Every text maps to GSM codes that pack and unpack to themselves, and
// a SUBMIT PDU is whole hex of the length it announces, or the number is
// refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "drivers/sms/gsm_alphabet.h"
#include "drivers/sms/pdu.h"

using namespace telvar::sms;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view phone = input.substr(0, newline);
  const std::string_view text = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  const std::vector<std::uint8_t> codes = TextToGsm(text);
  for (std::uint8_t code : codes)
    if (code > 127) std::abort();
  if (Unpack7Bit(Pack7Bit(codes), codes.size()) != codes) std::abort();
  // UTF-8 out of any bytes, and that UTF-8 reads back as the same characters.
  const std::u32string characters = DecodeText(text);
  if (DecodeText(EncodeUtf8(characters)) != characters) std::abort();

  try {
    const SubmitPdu pdu = EncodeSubmitPdu(phone, text);
    if (pdu.tpdu.size() != 2 * static_cast<std::size_t>(pdu.tpdu_octets)) std::abort();
    if (pdu.septets < 0 || pdu.septets > 160) std::abort();
    for (char c : pdu.tpdu)
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) std::abort();
  } catch (const std::invalid_argument&) {
    // A number that is not 1 to 20 digits is refused.
  }
  return 0;
}
