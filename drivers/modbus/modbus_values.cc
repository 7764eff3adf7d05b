/*
 * Converts between the driver's data type codes and register words: classification and sizes by
 * code, decoding registers into a double, and encoding a double back into registers. Odd codes
 * from 3 up keep the least significant word first and even codes the most significant; Join and
 * Split do that word ordering over a 64-bit pattern for both directions. Whole-number types pass
 * through Held before encoding so out-of-range values clamp. Decoding a code outside 1 to 10, or
 * with too few registers, gives 0.
 */
#include "drivers/modbus/modbus_values.h"

#include <bit>
#include <cmath>
#include <limits>

namespace telvar::modbus {
namespace {

// Words of a 32- or 64-bit value, least significant first.
std::uint64_t Join(std::span<const std::uint16_t> registers, int count, bool high_first) {
  // Bits are gathered least significant word first; with high_first the index runs backwards, so
  // {0x3FC0, 0x0000} with count 2 puts registers[1] into bits 0 to 15 and registers[0] into bits
  // 16 to 31, giving 0x3FC00000, the float 1.5.
  std::uint64_t bits = 0;
  for (int i = 0; i < count; ++i) {
    // Widening to 64 bits before the shift keeps shifts of 32 and 48 defined for the four-word
    // types.
    std::uint64_t word = registers[high_first ? count - 1 - i : i];
    bits |= word << (16 * i);
  }
  return bits;
}

std::vector<std::uint16_t> Split(std::uint64_t bits, int count, bool high_first) {
  std::vector<std::uint16_t> registers(count);
  // The mirror of Join: word i takes bits 16*i to 16*i+15, the cast dropping the higher bits, and
  // high_first stores it from the end of the vector.
  for (int i = 0; i < count; ++i) registers[high_first ? count - 1 - i : i] = static_cast<std::uint16_t>(bits >> (16 * i));
  return registers;
}

template <typename Integer>
Integer Held(double value) {
  // NaN compares false with everything, so it has to be caught before the range tests or it would
  // reach the final cast.
  if (std::isnan(value)) return 0;
  double truncated = std::trunc(value);
  // Comparing the truncated double with the limits clamps infinities and huge values, e.g. -40000
  // as int16 gives -32768, and leaves only in-range values for the cast.
  if (truncated <= static_cast<double>(std::numeric_limits<Integer>::min())) return std::numeric_limits<Integer>::min();
  if (truncated >= static_cast<double>(std::numeric_limits<Integer>::max())) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(truncated);
}

}  // namespace

bool IsRegisterType(int data_type) { return data_type >= 1 && data_type <= 10; }
bool IsBitType(int data_type) { return data_type >= kFirstBitType && data_type <= kLastBitType; }

int RegisterCount(int data_type) {
  if (data_type == 1 || data_type == 2) return 1;
  if (data_type >= 3 && data_type <= 8) return 2;
  if (data_type == 9 || data_type == 10) return 4;
  return 0;
}

// Bit types count up from 11, so 11 reads one bit and 14 reads four.
int BitCount(int data_type) { return IsBitType(data_type) ? data_type - kFirstBitType + 1 : 0; }

double DecodeRegisters(int data_type, std::span<const std::uint16_t> registers) {
  // Non-register types have a count of 0 and are caught by the second test, so the switch below
  // only sees codes 1 to 10.
  if (registers.size() < static_cast<std::size_t>(RegisterCount(data_type)) || RegisterCount(data_type) == 0) return 0;
  // Only matters for 3 to 10; codes 1 and 2 use a single register.
  bool high_first = data_type % 2 == 0;
  switch (data_type) {
    // Reinterprets the word as two's complement, so 0xFFFE reads as -2.
    case 1: return static_cast<std::int16_t>(registers[0]);
    case 2: return registers[0];
    case 3: case 4: return static_cast<std::int32_t>(static_cast<std::uint32_t>(Join(registers, 2, high_first)));
    case 5: case 6: return static_cast<std::uint32_t>(Join(registers, 2, high_first));
    case 7: case 8: return std::bit_cast<float>(static_cast<std::uint32_t>(Join(registers, 2, high_first)));
    // Only codes 9 and 10 reach here, since the guard above rejects the rest.
    default: return std::bit_cast<double>(Join(registers, 4, high_first));
  }
}

std::vector<std::uint16_t> EncodeRegisters(int data_type, double value) {
  bool high_first = data_type % 2 == 0;
  switch (data_type) {
    // The clamped int16 keeps its bit pattern in the unsigned word, so -32768 is sent as 0x8000.
    case 1: return {static_cast<std::uint16_t>(Held<std::int16_t>(value))};
    case 2: return {Held<std::uint16_t>(value)};
    case 3: case 4: return Split(static_cast<std::uint32_t>(Held<std::int32_t>(value)), 2, high_first);
    case 5: case 6: return Split(Held<std::uint32_t>(value), 2, high_first);
    // Floats are not clamped; the double is only narrowed to the nearest float before its bits are
    // split.
    case 7: case 8: return Split(std::bit_cast<std::uint32_t>(static_cast<float>(value)), 2, high_first);
    // The double's bits go out unchanged; 1.5 with code 10 gives 0x3FF8, 0, 0, 0.
    case 9: case 10: return Split(std::bit_cast<std::uint64_t>(value), 4, high_first);
    default: return {};
  }
}

}  // namespace telvar::modbus
