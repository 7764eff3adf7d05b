#pragma once
// The character table between our text (UTF-8) and the GSM 03.38 default
// alphabet. Only the characters the table names travel; every other
// character is sent as "." and every other GSM code is received as ".", so
// extension-table characters ("[", "{", the euro sign) are never sent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telvar::sms {

// The GSM code of a Unicode character, or '.' when the table lacks it.
std::uint8_t GsmCodeOf(char32_t character);
// The Unicode character of a GSM code (0 to 127), or '.' when the table lacks it.
char32_t CharacterOfGsmCode(std::uint8_t code);

// The characters of a text. Bytes that are not valid UTF-8 (a Latin-1 text)
// are taken as Latin-1 characters, one byte each.
std::u32string DecodeText(std::string_view text);
std::string EncodeUtf8(std::u32string_view characters);

// Text to GSM codes, one per character.
std::vector<std::uint8_t> TextToGsm(std::string_view text);

}  // namespace telvar::sms
