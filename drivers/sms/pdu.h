#pragma once
// SMS PDUs as hex text (GSM 03.40): decoding of received SMS-DELIVER PDUs and
// encoding of SMS-SUBMIT PDUs, with the packed 7-bit default alphabet of
// GSM 03.38. Pure functions on buffers; no I/O.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"

namespace telvar::sms {

// One received short message.
struct SMS_DATA {
  TDateTime timestamp = 0;  // service centre time stamp, local; 0 when it is not a valid date
  std::string sender;       // phone number, an ID taken from the text, or "UNKNOWN"
  std::string text;         // UTF-8
};

// Packs 7-bit codes, eight into seven octets, least significant bits first.
std::vector<std::uint8_t> Pack7Bit(std::span<const std::uint8_t> septets);
// Unpacks at most `count` codes from packed octets (fewer when the octets end).
std::vector<std::uint8_t> Unpack7Bit(std::span<const std::uint8_t> octets, std::size_t count);

// Decodes an SMS-DELIVER PDU. `tpdu_length` is the length the modem gave in
// its list header: when it is less than half the hex length, the PDU starts
// with the service centre address. Protocol identifier and data coding scheme
// are not interpreted: the user data is always read as packed 7-bit text.
// A sender field left empty takes an ID from the start of the text
// ("SITE1#Temperature to low!" is from SITE1); a sender still empty becomes
// "UNKNOWN". False with a reason in *error when the hex is malformed or a
// length points past the end of the PDU.
bool DecodeDeliverPdu(std::string_view hex, int tpdu_length, SMS_DATA* out, std::string* error);

// The destination address field as hex: digit count, type ("91" after a
// leading "+", else "81"), the digits as swapped semi-octets padded with F.
// Throws std::invalid_argument unless the number is 1 to 20 digits after an
// optional "+" (other characters would corrupt the PDU or end the modem's
// input early).
std::string EncodeAddress(std::string_view phone);

struct SubmitPdu {
  std::string tpdu;  // upper-case hex, without service centre field
  int tpdu_octets = 0;
  int septets = 0;
};
// An SMS-SUBMIT PDU: relative validity period at its longest, message
// reference 0 (the modem assigns one), the text trimmed, cut to 160
// characters and mapped through the character table.
SubmitPdu EncodeSubmitPdu(std::string_view phone, std::string_view text);

}  // namespace telvar::sms
