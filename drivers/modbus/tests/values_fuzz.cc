// Register contents come from devices and values to write from scripts.
// Input: the data type (first byte, 1 to 10), then the bytes that fill the
// registers (big-endian words) and, read as a double, the value to write.
// Registers decode and encode back to themselves (a float NaN aside, whose
// payload may change), and any double, NaN and infinities included, encodes
// into the type's number of registers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/modbus/modbus_values.h"

using namespace telvar::modbus;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 + 8) return 0;
  const int type = 1 + data[0] % 10;
  const std::size_t count = static_cast<std::size_t>(RegisterCount(type));
  if (count == 0) std::abort();
  std::vector<std::uint16_t> registers(count, 0);
  for (std::size_t i = 0; i < count && 1 + 2 * i + 1 < size; ++i) {
    registers[i] = static_cast<std::uint16_t>(data[1 + 2 * i] << 8 | data[2 + 2 * i]);
  }
  const double decoded = DecodeRegisters(type, registers);
  const std::vector<std::uint16_t> again = EncodeRegisters(type, decoded);
  const bool float_nan = (type == 7 || type == 8) && std::isnan(decoded);
  if (!float_nan && again != registers) std::abort();

  double value;
  std::memcpy(&value, data + size - 8, sizeof value);
  if (EncodeRegisters(type, value).size() != count) std::abort();
  return 0;
}
