#pragma once
// Typed values in MODBUS registers: the driver's data type codes 1 to 18 and
// their register layouts. Pure functions; any thread.
//
//   1 signed 16-bit            2 unsigned 16-bit
//   3 signed 32-bit, low word first      4 the same, high word first
//   5 unsigned 32-bit, low word first    6 the same, high word first
//   7 IEEE single, low word first        8 the same, high word first
//   9 IEEE double, lowest word first    10 the same, highest word first
//  11 to 18: 1 to 8 bits from coils or discrete inputs, first bit in bit 0
// Each register itself is big-endian on the wire.
#include <cstdint>
#include <span>
#include <vector>

namespace telvar::modbus {

constexpr int kFirstBitType = 11;
constexpr int kLastBitType = 18;

bool IsRegisterType(int data_type);  // 1 to 10
bool IsBitType(int data_type);       // 11 to 18
// Registers one value of a register type takes (1, 2 or 4); 0 for others.
int RegisterCount(int data_type);
// Bits a bit type reads (1 to 8); 0 for others.
int BitCount(int data_type);

// The value of registers laid out by `data_type` (`registers` holds at least
// RegisterCount of them).
double DecodeRegisters(int data_type, std::span<const std::uint16_t> registers);
// The registers that hold `value` as `data_type`. Whole-number types take the
// value truncated toward zero and held to the type's range (a NaN writes 0),
// so an out-of-range script result never wraps into another value.
std::vector<std::uint16_t> EncodeRegisters(int data_type, double value);

}  // namespace telvar::modbus
