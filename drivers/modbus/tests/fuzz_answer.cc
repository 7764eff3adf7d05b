// Feeds arbitrary bytes to the answer reader of every request shape, RTU and
// MBAP, in the stages it asks for; sanitizers catch any out-of-bounds access.
#include <cstddef>
#include <cstdint>
#include <span>

#include "drivers/modbus/modbus_frames.h"

using namespace telvar::modbus;

// Builds a request from the first three input bytes and feeds the rest to the answer reader: bit 0
// of byte 0 picks MBAP or RTU, the remaining bits modulo 6 the function, byte 1 both slave and
// transaction, byte 2 the count (1 to 33 registers, or 1 to 255 bits with 0 taken as 1), and
// writes get filler values of that count. Bytes go in chunks of at most Wanted() until the reader
// leaves kReading or the input ends. A done answer's Data() is summed into a volatile sink so
// every byte of it is read. Inputs under 3 bytes are ignored.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const Function kFunctions[] = {kReadCoils, kReadDiscreteInputs, kReadHoldingRegisters, kReadInputRegisters,
                                        kWriteSingleRegister, kWriteMultipleRegisters};
  TRequest request;
  request.framing = (data[0] & 1) ? Framing::kMbap : Framing::kRtu;
  request.function = kFunctions[(data[0] >> 1) % 6];
  request.slave = data[1];
  request.transaction = data[1];
  request.count = static_cast<std::uint16_t>(data[2] % 33 + 1);
  if (request.function == kReadCoils || request.function == kReadDiscreteInputs) request.count = data[2] ? data[2] : 1;
  if (request.function == kWriteSingleRegister) request.values = {0x1234};
  if (request.function == kWriteMultipleRegisters) request.values.assign(request.count, 0xBEEF);
  TAnswerReader reader(request, EncodeRequest(request));
  std::span<const std::uint8_t> input(data + 3, size - 3);
  while (reader.state() == TAnswerReader::State::kReading && !input.empty()) {
    std::size_t take = std::min(reader.Wanted(), input.size());
    reader.Feed(input.first(take));
    input = input.subspan(take);
  }
  if (reader.state() == TAnswerReader::State::kDone) {
    std::uint8_t sum = 0;
    for (std::uint8_t byte : reader.Data()) sum = static_cast<std::uint8_t>(sum + byte);
    static volatile std::uint8_t sink;
    sink = sum;
    (void)sink;
  }
  return 0;
}
