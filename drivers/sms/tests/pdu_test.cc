#include "drivers/sms/pdu.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "drivers/sms/gsm_alphabet.h"

namespace telvar::sms {
namespace {

std::string Hex(const std::vector<std::uint8_t>& octets) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (auto o : octets) {
    out += kDigits[o >> 4];
    out += kDigits[o & 15];
  }
  return out;
}

// A published SMS-DELIVER: service centre +27381000015, sender 27838890001,
// 29 March (19)99 15:16:59, "hellohello".
const std::string kPublishedDeliver =
    "07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37";
constexpr int kPublishedTpduLength = 36 - 8;

SMS_DATA Decode(const std::string& hex, int tpdu_length) {
  SMS_DATA data;
  std::string error;
  EXPECT_TRUE(DecodeDeliverPdu(hex, tpdu_length, &data, &error)) << hex << ": " << error;
  return data;
}

// A DELIVER without service centre field and with the given address field.
std::string DeliverPdu(const std::string& address, std::string_view text) {
  std::vector<std::uint8_t> codes = TextToGsm(text);
  std::string udl = Hex({static_cast<std::uint8_t>(codes.size())});
  return "04" + address + "0000" + "99309251619580" + udl + Hex(Pack7Bit(codes));
}

TEST(Pdu, DecodesPublishedDeliverWithAndWithoutServiceCentre) {
  SMS_DATA data = Decode(kPublishedDeliver, kPublishedTpduLength);
  EXPECT_EQ(data.sender, "27838890001");  // type C8: no "+"; the filler F dropped
  EXPECT_EQ(data.text, "hellohello");
  EXPECT_DOUBLE_EQ(data.timestamp, EncodeDateTime({2099, 3, 29, 15, 16, 59, 0}));

  // The same TPDU listed without its service centre field: the length equals
  // half the hex length.
  std::string tpdu = kPublishedDeliver.substr(16);
  EXPECT_EQ(Decode(tpdu, static_cast<int>(tpdu.size() / 2)).text, "hellohello");
  // A header without length (0) means a service centre field is present.
  EXPECT_EQ(Decode(kPublishedDeliver, 0).text, "hellohello");

  std::string international = kPublishedDeliver;
  international.replace(20, 2, "91");
  EXPECT_EQ(Decode(international, kPublishedTpduLength).sender, "+27838890001");
}

TEST(Pdu, UnpacksSeptetsOfTheStandardExamples) {
  struct Case {
    const char* packed;
    const char* text;
  } cases[] = {
      {"E8329BFD4697D9EC37", "hellohello"},
      {"31D98C56B3DD70", "12345678"},  // eight septets fill seven octets exactly
      {"E8329BFD06DDDF723619", "hello world"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    std::vector<std::uint8_t> codes(text.begin(), text.end());
    EXPECT_EQ(Hex(Pack7Bit(codes)), c.packed) << c.text;
    std::string hex = c.packed;
    std::vector<std::uint8_t> octets;
    for (std::size_t i = 0; i < hex.size(); i += 2) octets.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_EQ(Unpack7Bit(octets, codes.size()), codes) << c.text;
  }
}

TEST(Pdu, SenderRules) {
  struct Case {
    const char* address;
    const char* text;
    const char* sender;
    const char* rest;
  } cases[] = {
      // An alphanumeric sender yields the swapped semi-octets as they are.
      {"0ED04F7A1A3C5E7F90", "x", "F4A7A1C3E5F709", "x"},
      {"038141F2", "x", "142", "x"},  // the filler F is dropped
      // No sender: an ID before the first character that is not a letter or digit.
      {"0081", "SITE1#Temperature to low!", "SITE1", "Temperature to low!"},
      {"0081", "AB C", "AB", "C"},
      {"0081", "#abc", "UNKNOWN", "#abc"},     // separator first: no ID
      {"0081", "ABC#", "UNKNOWN", "ABC#"},     // the last character is never the separator
      {"0081", "ABC", "UNKNOWN", "ABC"},
      {"0081", "", "UNKNOWN", ""},
      {"0081", "\xC3\xA9t\xC3\xA9:ok", "\xC3\xA9t\xC3\xA9", "ok"},  // letters of the table count
      {"ZZ81", "N1 up", "N1", "up"},  // a digit count that is no number: no sender
  };
  for (const Case& c : cases) {
    SMS_DATA data = Decode(DeliverPdu(c.address, c.text), 99);
    EXPECT_EQ(data.sender, c.sender) << c.address << " " << c.text;
    EXPECT_EQ(data.text, c.rest) << c.address << " " << c.text;
  }
}

TEST(Pdu, RejectsImpossibleLengthsAndBadHex) {
  const std::string tpdu = kPublishedDeliver.substr(16);
  std::string long_udl = kPublishedDeliver;
  long_udl.replace(long_udl.size() - 20, 2, "FF");
  const char* cases[] = {
      "",
      "0",                                   // odd
      "07917283",                            // service centre longer than the PDU
      "FF917283010010F504",                  // service centre length 255
      "00040B9172",                          // address digits past the end
      "00040B9172388809",                    // no room for the filler octet
      "00040381214300009930925161",          // time stamp cut short
      "00040381214300009930925161958005",    // user data length without data
      "00040381214300009930925161958001ZZ",  // not hex
  };
  for (const char* hex : cases) {
    SMS_DATA data;
    std::string error;
    EXPECT_FALSE(DecodeDeliverPdu(hex, 0, &data, &error)) << hex;
    EXPECT_FALSE(error.empty()) << hex;
  }
  SMS_DATA data;
  std::string error;
  EXPECT_FALSE(DecodeDeliverPdu(long_udl, kPublishedTpduLength, &data, &error));
  EXPECT_NE(error.find("user data length 255"), std::string::npos) << error;
  EXPECT_FALSE(DecodeDeliverPdu(tpdu, 0, &data, &error)) << "a TPDU read as if it had a service centre field";
}

TEST(Pdu, AnImpossibleTimeStampKeepsTheMessage) {
  std::string pdu = kPublishedDeliver;
  pdu.replace(38, 14, "99319251619580");  // month 13
  SMS_DATA data = Decode(pdu, kPublishedTpduLength);
  EXPECT_EQ(data.timestamp, 0);
  EXPECT_EQ(data.text, "hellohello");
}

TEST(Pdu, EncodesSubmit) {
  // The published SMS-SUBMIT to +46708251358 with "hellohello", but with
  // message reference 0 and the longest relative validity period (FF).
  SubmitPdu pdu = EncodeSubmitPdu("+46708251358", "hellohello");
  EXPECT_EQ(pdu.tpdu, "11000B916407281553F80000FF0AE8329BFD4697D9EC37");
  EXPECT_EQ(pdu.tpdu_octets, 23);

  EXPECT_EQ(EncodeAddress("+12345"), "05912143F5");
  EXPECT_EQ(EncodeAddress("0123"), "04811032");
  EXPECT_EQ(EncodeAddress("012"), "038110F2");
  EXPECT_EQ(EncodeSubmitPdu("0123", "hello world").tpdu, "110004811032" "0000FF" "0B" "E8329BFD06DDDF723619");

  // Trimmed, then cut to 160 characters.
  SubmitPdu cut = EncodeSubmitPdu("0123", "  \r\n" + std::string(200, 'a') + " \t");
  EXPECT_EQ(cut.septets, 160);
  EXPECT_EQ(cut.tpdu.substr(18, 2), "A0");
  EXPECT_EQ(cut.tpdu_octets, 10 + 140);
  // Characters, not bytes, are counted: 160 "é" are 320 bytes of UTF-8.
  std::string accents;
  for (int i = 0; i < 170; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(EncodeSubmitPdu("0123", accents).septets, 160);
}

TEST(Pdu, RefusesPhonesASemiOctetCannotCarry) {
  for (const char* phone : {"", "+", "49 171 123", "0171\x1a" "AT", "+49-171", "012345678901234567890"})
    EXPECT_THROW(EncodeAddress(phone), std::invalid_argument) << phone;
}

TEST(GsmAlphabet, MapsTheTableBothWaysAndAllElseToDot) {
  struct Mapped {
    char32_t character;
    std::uint8_t code;
  } mapped[] = {
      {U'@', 0},   {0xA3, 1},  {U'$', 2},  {0xA5, 3},   {0xE8, 4},   {0xE9, 5},   {0xF9, 6},   {0xEC, 7},
      {0xF2, 8},   {0xE7, 9},  {0xD8, 11}, {0xF8, 12},  {0xC5, 14},  {0xE5, 15},  {U'_', 17},  {0xC6, 28},
      {0xE6, 29},  {0xDF, 30}, {0xC9, 31}, {0xA4, 36},  {0xC4, 91},  {0xD6, 92},  {0xD1, 93},  {0xDC, 94},
      {0xA7, 95},  {0xBF, 96}, {0xE4, 123}, {0xF6, 124}, {0xF1, 125}, {0xFC, 126}, {0xE0, 127},
  };
  for (const Mapped& m : mapped) {
    EXPECT_EQ(GsmCodeOf(m.character), m.code) << static_cast<int>(m.character);
    EXPECT_EQ(CharacterOfGsmCode(m.code), m.character) << static_cast<int>(m.code);
  }
  for (char32_t c : std::u32string(U" !\"#%&'()*+,-./0123456789:;<=>?AZaz\r")) {
    EXPECT_EQ(GsmCodeOf(c), c);
    EXPECT_EQ(CharacterOfGsmCode(static_cast<std::uint8_t>(c)), c);
  }
  for (char32_t c : {U'[', U'{', U'\n', U'~', U'\u20AC', U'\u00A1', U'\u0394'}) EXPECT_EQ(GsmCodeOf(c), '.') << static_cast<int>(c);
  for (std::uint8_t code : {10, 27, 16, 64, 0x80}) EXPECT_EQ(CharacterOfGsmCode(code), U'.') << int(code);

  // UTF-8, and Latin-1 bytes that are not UTF-8, both reach the table.
  EXPECT_EQ(TextToGsm("\xC3\xA9\xE9\xC3"), (std::vector<std::uint8_t>{5, 5, '.'}));
  EXPECT_EQ(TextToGsm("\xE2\x82\xAC"), (std::vector<std::uint8_t>{'.'}));  // the euro sign is not sent
  EXPECT_EQ(TextToGsm("\xC0\xA9"), (std::vector<std::uint8_t>{'.', '.'}));  // overlong: two Latin-1 bytes
}

}  // namespace
}  // namespace telvar::sms
