/*
 * Converts text to GSM default-alphabet codes and GSM codes back to characters. Text is first
 * decoded as UTF-8, and each invalid byte is taken as a Latin-1 character; the characters are then
 * looked up in a 256-entry table built at compile time. The tables start from characters whose
 * code equals their own value; kMapped then overrides the rest, and anything else becomes '.'.
 */
#include "drivers/sms/gsm_alphabet.h"

#include <array>

namespace telvar::sms {
namespace {

struct Mapped {
  char32_t character;
  std::uint8_t code;
};

// Characters whose GSM code differs from their own value. All of them are
// below U+0100, so a Latin-1 byte and its Unicode character agree.
constexpr Mapped kMapped[] = {
    {U'@', 0},     {U'\u00A3', 1},  {U'$', 2},       {U'\u00A5', 3},  {U'\u00E8', 4},  {U'\u00E9', 5},
    {U'\u00F9', 6}, {U'\u00EC', 7},  {U'\u00F2', 8},  {U'\u00E7', 9},  {U'\u00D8', 11}, {U'\u00F8', 12},
    {U'\u00C5', 14}, {U'\u00E5', 15}, {U'_', 17},      {U'\u00C6', 28}, {U'\u00E6', 29}, {U'\u00DF', 30},
    {U'\u00C9', 31}, {U'\u00A4', 36}, {U'\u00C4', 91}, {U'\u00D6', 92}, {U'\u00D1', 93}, {U'\u00DC', 94},
    {U'\u00A7', 95}, {U'\u00BF', 96}, {U'\u00E4', 123}, {U'\u00F6', 124}, {U'\u00F1', 125}, {U'\u00FC', 126},
    {U'\u00E0', 127},
};

// '$' and '@' fall outside these ranges because kMapped gives them other codes; '\r' is 13 in both
// sets.
constexpr bool Unchanged(char32_t c) {
  return c == U' ' || c == U'!' || c == U'"' || c == U'#' || (c >= U'%' && c <= U'?') || (c >= U'A' && c <= U'Z') ||
         (c >= U'a' && c <= U'z') || c == U'\r';
}

struct Tables {
  std::array<std::uint8_t, 256> to_gsm{};
  std::array<char32_t, 128> from_gsm{};
  constexpr Tables() {
    // Unlisted characters become '.'; for example '[' (0x5B) gives '.', since code 91 belongs to
    // 'Ä'.
    for (char32_t c = 0; c < 256; ++c) to_gsm[c] = Unchanged(c) ? static_cast<std::uint8_t>(c) : '.';
    for (std::uint8_t g = 0; g < 128; ++g) from_gsm[g] = Unchanged(g) ? g : U'.';
    // Applied after the defaults so it overrides them; for example from_gsm[36] becomes '¤' rather
    // than '.'.
    for (const Mapped& m : kMapped) {
      to_gsm[m.character] = m.code;
      from_gsm[m.code] = m.character;
    }
  }
};

constexpr Tables kTables;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Characters at or above U+0100 have no entry and give '.'.
std::uint8_t GsmCodeOf(char32_t character) { return character < 256 ? kTables.to_gsm[character] : '.'; }

// Codes 128 to 255 are outside the 7-bit alphabet and give '.'.
char32_t CharacterOfGsmCode(std::uint8_t code) { return code < 128 ? kTables.from_gsm[code] : U'.'; }

std::u32string DecodeText(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte sets the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a stray
    // continuation byte or 0xF8 and above gives 0.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t value = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // For example, C0 80 would decode to 0, below the two-byte minimum 0x80, so it is rejected and
    // C0 is taken as 'À'.
    if (valid && length > 1)
      valid = value >= kSmallest[length] && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
    // In "caf\xE9" the E9 starts a three-byte form that has no bytes after it, so it becomes
    // U+00E9 'é', whose GSM code is 5.
    if (length == 1) {
      out += lead;
      i += 1;
    } else if (valid) {
      out += value;
      i += length;
    } else {
      out += lead;  // Latin-1
      i += 1;
    }
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view characters) {
  std::string out;
  out.reserve(characters.size());
  // Every character from DecodeText is at most U+10FFFF, so AppendUtf8 uses at most four bytes.
  for (char32_t c : characters) AppendUtf8(out, c);
  return out;
}

// Each decoded character gives one code, so characters without a code become '.'.
std::vector<std::uint8_t> TextToGsm(std::string_view text) {
  std::vector<std::uint8_t> codes;
  for (char32_t c : DecodeText(text)) codes.push_back(GsmCodeOf(c));
  return codes;
}

}  // namespace telvar::sms
