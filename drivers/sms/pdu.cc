/*
 * Hex-text SMS PDU codec. Decoding runs through OctetReader, which walks the hex two characters at
 * a time and throws std::invalid_argument whenever a field would run past the end or is not hex;
 * DecodeDeliverPdu catches exactly that exception and turns it into false plus its message.
 * Address and time stamp are read as swapped semi-octets, and the user data is unpacked with
 * Unpack7Bit and mapped through the GSM character table. Encoding goes the other way:
 * EncodeAddress builds the destination field, Pack7Bit packs the mapped text, and AppendHex writes
 * every octet as two upper-case digits.
 */
#include "drivers/sms/pdu.h"

#include <algorithm>
#include <stdexcept>

#include "drivers/sms/gsm_alphabet.h"

namespace telvar::sms {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& out, unsigned value) {
  out += kHexDigits[(value >> 4) & 0xF];
  out += kHexDigits[value & 0xF];
}

// Reads octets of a hex text front to back; every read checks the end.
class OctetReader {
 public:
  explicit OctetReader(std::string_view hex) : hex_(hex) {}
  // Counts whole octets only: a trailing lone hex digit is never read.
  std::size_t OctetsLeft() const { return (hex_.size() - position_) / 2; }
  // The two hex characters of the next octet, unchecked for hex-ness.
  std::string_view Text(const char* field) {
    Need(1, field);
    std::string_view text = hex_.substr(position_, 2);
    position_ += 2;
    return text;
  }
  unsigned Octet(const char* field) {
    std::string_view text = Text(field);
    int high = HexValue(text[0]), low = HexValue(text[1]);
    if (high < 0 || low < 0) throw std::invalid_argument(std::string("not a hex octet in ") + field);
    return static_cast<unsigned>(high * 16 + low);
  }
  void Skip(std::size_t octets, const char* field) {
    Need(octets, field);
    position_ += octets * 2;
  }
  std::vector<std::uint8_t> Rest(const char* field) {
    std::vector<std::uint8_t> octets;
    while (OctetsLeft() > 0) octets.push_back(static_cast<std::uint8_t>(Octet(field)));
    return octets;
  }

 private:
  void Need(std::size_t octets, const char* field) const {
    if (OctetsLeft() < octets)
      throw std::invalid_argument(std::string("the PDU ends inside the ") + field + " (" + std::to_string(OctetsLeft()) +
                                  " octets left, " + std::to_string(octets) + " needed)");
  }
  std::string_view hex_;
  std::size_t position_ = 0;
};

// Semi-octets swapped: "2143F5" reads "12345F".
std::string SwappedSemiOctets(std::string_view text) {
  std::string out;
  // An odd trailing character is dropped.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out += text[i + 1];
    out += text[i];
  }
  return out;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The service centre time stamp; 0 when a field is not a pair of decimal
// digits or not a date (the stamp is informative, never a reason to lose the
// message).
TDateTime TimeStamp(std::string_view swapped) {
  // The first six swapped pairs are year, month, day, hour, minute, second; the seventh (time
  // zone) is not read. E.g. octets 42 30 51 21 03 00 40 swap to "24031512300004", giving
  // 2024-03-15 12:30:00.
  int fields[6];
  for (int i = 0; i < 6; ++i) {
    char tens = swapped[i * 2], units = swapped[i * 2 + 1];
    if (tens < '0' || tens > '9' || units < '0' || units > '9') return 0;
    fields[i] = (tens - '0') * 10 + (units - '0');
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Two-digit years map to 2000 to 2099; February gets a 29th day in leap years.
  const int year = 2000 + fields[0], month = fields[1], day = fields[2];
  if (month < 1 || month > 12 || day < 1) return 0;
  if (day > kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0)) return 0;
  if (fields[3] > 23 || fields[4] > 59 || fields[5] > 59) return 0;
  return EncodeDateTime({year, month, day, fields[3], fields[4], fields[5], 0});
}

bool IsLetterOrDigit(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
         (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);  // Latin-1 letters (é, Ñ, ß, ...)
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<std::uint8_t> Pack7Bit(std::span<const std::uint8_t> septets) {
  std::vector<std::uint8_t> octets;
  unsigned accumulator = 0;
  int bits = 0;
  for (std::uint8_t septet : septets) {
    // Each septet lands at the accumulator's current bit offset and whole octets leave from the
    // bottom: eight septets make 56 bits, exactly seven octets; 160 septets make 140.
    accumulator |= static_cast<unsigned>(septet & 0x7F) << bits;
    bits += 7;
    while (bits >= 8) {
      octets.push_back(static_cast<std::uint8_t>(accumulator & 0xFF));
      accumulator >>= 8;
      bits -= 8;
    }
  }
  // Leftover bits (1 to 7) fill a last, zero-padded octet: 2 septets give 14 bits, so two octets.
  if (bits > 0) octets.push_back(static_cast<std::uint8_t>(accumulator & 0xFF));
  return octets;
}

std::vector<std::uint8_t> Unpack7Bit(std::span<const std::uint8_t> octets, std::size_t count) {
  std::vector<std::uint8_t> septets;
  unsigned accumulator = 0;
  int bits = 0;
  for (std::uint8_t octet : octets) {
    accumulator |= static_cast<unsigned>(octet) << bits;
    bits += 8;
    while (bits >= 7 && septets.size() < count) {
      septets.push_back(static_cast<std::uint8_t>(accumulator & 0x7F));
      accumulator >>= 7;
      bits -= 7;
    }
    // Reading stops once count is reached; octets after that are ignored.
    if (septets.size() == count) break;
  }
  return septets;
}

bool DecodeDeliverPdu(std::string_view hex, int tpdu_length, SMS_DATA* out, std::string* error) {
  try {
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
    OctetReader reader(hex);
    // A listed length shorter than the hex means a service centre field leads: e.g. 24 octets of
    // hex with tpdu_length 16 leave 8, the length octet and its 7 octets.
    if (tpdu_length < static_cast<long long>(hex.size() / 2)) {
      unsigned centre_length = reader.Octet("service centre address");
      reader.Skip(centre_length, "service centre address");
    }
    reader.Skip(1, "first octet");

    SMS_DATA data;
    std::string_view digits_text = reader.Text("originating address");
    int high = HexValue(digits_text[0]), low = HexValue(digits_text[1]);
    // The address length counts digits, not octets; a non-hex length is taken as 0, an empty
    // address of which only the type octet is skipped.
    const int digits = high < 0 || low < 0 ? 0 : high * 16 + low;
    if (digits == 0) {
      reader.Skip(1, "originating address type");
    } else {
      std::string_view type = reader.Text("originating address type");
      std::string number;
      // Digits come in (digits+1)/2 octets: 11 digits read 6 octets, 12 characters, and the
      // twelfth is popped below.
      for (int i = 0; i < (digits + 1) / 2; ++i) number += SwappedSemiOctets(reader.Text("originating address"));
      if (static_cast<int>(number.size()) > digits) number.pop_back();  // the filler F
      // Type 91 marks an international number and gets a leading plus.
      data.sender = (type == "91" ? "+" : "") + number;
    }

    reader.Skip(2, "protocol identifier and data coding scheme");
    std::string stamp;
    for (int i = 0; i < 7; ++i) stamp += SwappedSemiOctets(reader.Text("time stamp"));
    data.timestamp = TimeStamp(stamp);

    const unsigned septet_count = reader.Octet("user data length");
    std::vector<std::uint8_t> packed = reader.Rest("user data");
    // The packed length for septet_count septets, rounded up: 160 needs 140 octets, 10 needs 9.
    const std::size_t needed = (septet_count * 7 + 7) / 8;
    if (packed.size() < needed)
      throw std::invalid_argument("user data length " + std::to_string(septet_count) + " needs " +
                                  std::to_string(needed) + " octets, the PDU has " + std::to_string(packed.size()));

    std::u32string text;
    for (std::uint8_t code : Unpack7Bit(packed, septet_count)) text += CharacterOfGsmCode(code);

    if (data.sender.empty()) {
      // An ID before the first character that is not a letter or digit; the
      // last character is never taken as the separator.
      std::size_t separator = 0;
      while (separator + 1 < text.size() && IsLetterOrDigit(text[separator])) ++separator;
      // Example "SITE1#Temperature to low!": the scan stops at '#' (index 5), the sender becomes
      // "SITE1" and the text loses "SITE1#". A text of only letters and digits, or one starting
      // with a separator, yields no ID.
      if (separator > 0 && separator + 1 < text.size()) {
        data.sender = EncodeUtf8(std::u32string_view(text).substr(0, separator));
        text.erase(0, separator + 1);
      }
    }
    if (data.sender.empty()) data.sender = "UNKNOWN";
    data.text = EncodeUtf8(text);
    *out = std::move(data);
    return true;
  } catch (const std::invalid_argument& e) {
    *error = e.what();
    return false;
  }
}

std::string EncodeAddress(std::string_view phone) {
  const bool international = !phone.empty() && phone.front() == '+';
  std::string_view digits = international ? phone.substr(1) : phone;
  if (digits.empty() || digits.size() > 20)
    throw std::invalid_argument("phone number must have 1 to 20 digits: '" + std::string(phone) + "'");
  for (char c : digits)
    if (c < '0' || c > '9')
      throw std::invalid_argument("phone number has a character other than a digit: '" + std::string(phone) + "'");
  std::string out;
  AppendHex(out, static_cast<unsigned>(digits.size()));
  // E.g. "+4912345": 7 digits give "07", then "91", then "4912345F" swapped to "942143F5", so
  // "0791942143F5".
  out += international ? "91" : "81";
  std::string padded(digits);
  if (padded.size() % 2) padded += 'F';
  out += SwappedSemiOctets(padded);
  return out;
}

SubmitPdu EncodeSubmitPdu(std::string_view phone, std::string_view text) {
  // Trimmed first, mapped one code per character, then cut, so the 160 limit counts GSM codes
  // after trimming.
  std::vector<std::uint8_t> codes = TextToGsm(Trim(text));
  if (codes.size() > 160) codes.resize(160);
  SubmitPdu pdu;
  // Fixed octets around the address: first octet and message reference before it; protocol
  // identifier, coding scheme and validity period after it.
  pdu.tpdu = "1100" + EncodeAddress(phone) + "0000FF";
  // The user data length is the septet count, not the packed octet count: "Hi" writes 02 and then
  // two packed octets.
  AppendHex(pdu.tpdu, static_cast<unsigned>(codes.size()));
  for (std::uint8_t octet : Pack7Bit(codes)) AppendHex(pdu.tpdu, octet);
  // Every byte was written as two hex digits, so half the length is the octet count.
  pdu.tpdu_octets = static_cast<int>(pdu.tpdu.size() / 2);
  pdu.septets = static_cast<int>(codes.size());
  return pdu;
}

}  // namespace telvar::sms
