/*
 * Text and number readers that ignore the process locale. Hex and whole numbers are scanned by
 * hand, real numbers go through strtod under a C locale created once, and upper-casing and
 * trimming work byte by byte on string views. The only locale-dependent path is the plain strtod
 * fallback, used when the C locale cannot be created.
 */
#include "drivers/toolkit/text_reading.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>

namespace telvar {
namespace {

// The bytes isspace accepts in the C locale: space, and tab through carriage return.
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// -1 marks a byte that is not a hex digit, which ends the scan.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::uint32_t ReadHexNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // "0x" counts as a prefix only when a hex digit follows; "0xg" reads as 0.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      HexDigit(text[i + 2]) >= 0) {
    i += 2;
  }
  // value is 64-bit and is clamped after each digit, so it never grows beyond 0xFFFFFFFF * 16 + 15
  // and cannot wrap before the check.
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
    value = value * 16 + static_cast<std::uint64_t>(HexDigit(text[i]));
    if (value > 0xFFFFFFFFu) {
      overflow = true;
      value = 0xFFFFFFFFu;
    }
  }
  // Overflow ignores the sign, so "-100000000" also gives 0xFFFFFFFF.
  if (overflow) return 0xFFFFFFFFu;
  std::uint32_t result = static_cast<std::uint32_t>(value);
  // Negation is modulo 2^32: "-1" reads 1 and gives 0 - 1 = 0xFFFFFFFF.
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

int ReadWholeNumber(std::string_view text, int default_value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string_view rest = text.substr(i);
  // from_chars takes a minus sign but not a plus, so one plus is dropped first.
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  if (rest.empty()) return default_value;
  int value = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, 10);
  // Trailing bytes, blanks included, and values outside int both give the default: "4 " and
  // "2147483648".
  if (error != std::errc() || end != rest.data() + rest.size()) return default_value;
  return value;
}

double ReadRealNumber(std::string_view text) {
  // strtod itself, pinned to the "C" locale for this call.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod needs a terminated string; cutting at the first NUL gives it the same bytes it would
  // have stopped at.
  std::string copy(text.substr(0, text.find('\0')));
  return c_locale != nullptr ? strtod_l(copy.c_str(), nullptr, c_locale) : strtod(copy.c_str(), nullptr);
}

std::string UpperCaseText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view TrimLeftBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  return text.substr(i);
}

std::string_view TrimRightBlanks(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= ' ') --n;
  return text.substr(0, n);
}

std::string_view TrimBlanks(std::string_view text) { return TrimRightBlanks(TrimLeftBlanks(text)); }

}  // namespace telvar
