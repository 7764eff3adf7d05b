#pragma once
// Number and text readings that the drivers' property records share. Pure
// functions on buffers; any thread.
//
// Numbers never depend on the process locale: the dialogs run inside a Qt
// program that switches LC_NUMERIC to the user's locale, and a stored "0.5"
// must read the same in the editor and in the engine.
#include <cstdint>
#include <string>
#include <string_view>

namespace telvar {

// A number in base 16 with the rules of strtoul on a 32-bit unsigned long:
// leading white space skipped, an optional sign and "0x"/"0X", reading stops
// at the first byte that is not a hexadecimal digit. No digits give 0; a value
// beyond 32 bits gives 0xFFFFFFFF; a minus sign negates modulo 2^32.
std::uint32_t ReadHexNumber(std::string_view text);

// A whole decimal number (optional leading blanks and sign); `default_value`
// when the text is anything else or outside the range of int.
int ReadWholeNumber(std::string_view text, int default_value);

// A real number with the rules of strtod in the "C" locale: leading white
// space skipped, the longest number at the start is read ("1.5kg" gives 1.5);
// 0 when the text does not start with a number.
double ReadRealNumber(std::string_view text);

// ASCII letters upper-cased, every other byte kept. Word filters and reply
// parsing compare texts upper-cased with this one function.
std::string UpperCaseText(std::string_view text);

// The text without leading and trailing bytes up to and including blank
// (control characters count as blanks).
std::string_view TrimBlanks(std::string_view text);
std::string_view TrimLeftBlanks(std::string_view text);
std::string_view TrimRightBlanks(std::string_view text);

}  // namespace telvar
