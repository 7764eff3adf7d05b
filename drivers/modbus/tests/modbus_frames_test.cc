/*
 * Checks the Modbus frame codec and the register value codec against fixed bytes. EncodeRequest
 * builds RTU frames that end in a CRC, or MBAP frames that start with a header. TAnswerReader is
 * fed an answer piece by piece as it asks for bytes, and must end in a done or failed state.
 * EncodeRegisters and DecodeRegisters must map each numbered data type to its words and back.
 * Expected frames use the same Crc16 as the codec, so a CRC case checks byte order and placement
 * rather than the checksum itself.
 */
#include "drivers/modbus/modbus_frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "drivers/modbus/modbus_values.h"

namespace telvar::modbus {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the checksum of body low byte first, then high byte, so the tables can list frame bodies
// without their CRC.
Bytes WithCrc(Bytes body) {
  std::uint16_t crc = Crc16(body);
  body.push_back(crc & 0xFF);
  body.push_back(crc >> 8);
  return body;
}

// Concatenates frames so that a case can put a stray answer ahead of the awaited one in a single
// byte stream.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(ModbusFrames, CrcGoesLowByteFirst) {
  Bytes frame = EncodeRequest({.slave = 1, .function = kReadHoldingRegisters, .start = 0, .count = 1, .values = {}});
  EXPECT_EQ(frame, (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
}

TEST(ModbusFrames, RequestLayouts) {
  // In MBAP the length field counts the bytes after it: unit, function and four address bytes give
  // 6 here. The write below adds a byte count and four data bytes, giving 11, and its count 2
  // follows from the two values because .count is left out.
  EXPECT_EQ(EncodeRequest({.framing = Framing::kMbap, .slave = 7, .function = kReadCoils, .start = 0x0102, .count = 8,
                           .transaction = 9, .values = {}}),
            (Bytes{0, 9, 0, 0, 0, 6, 7, 1, 0x01, 0x02, 0, 8}));
  EXPECT_EQ(EncodeRequest({.framing = Framing::kMbap, .slave = 1, .function = kWriteMultipleRegisters, .start = 5,
                           .transaction = 3, .values = {0x1234, 0xABCD}}),
            (Bytes{0, 3, 0, 0, 0, 11, 1, 16, 0, 5, 0, 2, 4, 0x12, 0x34, 0xAB, 0xCD}));
  EXPECT_EQ(EncodeRequest({.slave = 2, .function = kWriteSingleRegister, .start = 7, .values = {0x0056}}),
            WithCrc({2, 6, 0, 7, 0, 0x56}));
}

struct AnswerCase {
  const char* name;
  TRequest request;
  Bytes answer;
  TAnswerReader::State state;
  Bytes data;
  // skipped is the number of foreign or stale frames the reader must drop before the match;
  // exception stays -1 when the answer carries no exception code.
  int skipped = 0;
  int exception = -1;
};

TEST(ModbusFrames, AnswerReaderTable) {
  const TRequest read1{.slave = 1, .function = kReadHoldingRegisters, .start = 0, .count = 1, .values = {}};
  const TRequest read2{.slave = 1, .function = kReadHoldingRegisters, .start = 0, .count = 2, .values = {}};
  const TRequest mbap1{.framing = Framing::kMbap, .slave = 1, .function = kReadInputRegisters, .count = 1,
                       .transaction = 5, .values = {}};
  const TRequest write6{.slave = 1, .function = kWriteSingleRegister, .start = 7, .values = {0x56}};
  const TRequest coils{.slave = 1, .function = kReadCoils, .start = 0, .count = 10, .values = {}};
  using S = TAnswerReader::State;
  const AnswerCase cases[] = {
      {"plain read", read1, WithCrc({1, 3, 2, 0x12, 0x34}), S::kDone, {0x12, 0x34}},
      {"another slave's 7-byte answer first", read1, Join({WithCrc({2, 3, 2, 0, 9}), WithCrc({1, 3, 2, 0, 42})}),
       S::kDone, {0, 42}, 1},
      {"another slave's exception first", read1, Join({WithCrc({2, 0x83, 2}), WithCrc({1, 3, 2, 0, 42})}), S::kDone,
       {0, 42}, 1},
      {"late answer of another length first", read1,
       Join({WithCrc({1, 3, 4, 0, 1, 0, 2}), WithCrc({1, 3, 2, 0, 42})}), S::kDone, {0, 42}, 1},
      {"exception answer", read2, WithCrc({1, 0x83, 2}), S::kFailed, {}, 0, 2},
      {"bad CRC", read1, Bytes{1, 3, 2, 0, 42, 0, 0}, S::kFailed, {}},
      {"write echo", write6, WithCrc({1, 6, 0, 7, 0, 0x56}), S::kDone, {}},
      {"write echo of another value", write6, WithCrc({1, 6, 0, 7, 0, 0x57}), S::kFailed, {}},
      {"coils", coils, WithCrc({1, 1, 2, 0x55, 0x03}), S::kDone, {0x55, 0x03}},
      {"MBAP read", mbap1, Bytes{0, 5, 0, 0, 0, 5, 1, 4, 2, 0xAB, 0xCD}, S::kDone, {0xAB, 0xCD}},
      {"MBAP earlier transaction skipped", mbap1,
       Bytes{0, 4, 0, 0, 0, 5, 1, 4, 2, 0, 1, 0, 5, 0, 0, 0, 5, 1, 4, 2, 0, 2}, S::kDone, {0, 2}, 1},
      {"MBAP other unit skipped", mbap1, Bytes{0, 5, 0, 0, 0, 5, 9, 4, 2, 0, 1, 0, 5, 0, 0, 0, 5, 1, 4, 2, 0, 3},
       S::kDone, {0, 3}, 1},
      {"MBAP exception", mbap1, Bytes{0, 5, 0, 0, 0, 3, 1, 0x84, 11}, S::kFailed, {}, 0, 11},
      {"MBAP impossible length", mbap1, Bytes{0, 5, 0, 0, 0xFF, 0xFF, 1, 4, 2}, S::kFailed, {}},
      {"MBAP byte count of another read", mbap1, Bytes{0, 5, 0, 0, 0, 7, 1, 4, 4, 0, 1, 0, 2}, S::kFailed, {}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    TAnswerReader reader(c.request, EncodeRequest(c.request));
    std::size_t at = 0;
    // Feeds only as many bytes as the reader says it still wants, so the reader, not the test,
    // finds where each frame ends. Feeding stops once the reader wants nothing or the answer runs
    // out.
    while (reader.Wanted() > 0 && at < c.answer.size()) {
      std::size_t take = std::min(reader.Wanted(), c.answer.size() - at);
      reader.Feed(std::span<const std::uint8_t>(c.answer).subspan(at, take));
      at += take;
    }
    EXPECT_EQ(reader.state(), c.state) << reader.Reason();
    EXPECT_EQ(Bytes(reader.Data().begin(), reader.Data().end()), c.data);
    EXPECT_EQ(reader.Skipped(), c.skipped);
    EXPECT_EQ(reader.ExceptionCode(), c.exception);
  }
}

// Odd and even types of one width differ only in word order. For example, -70000 is 0xFFFEEE90 in
// 32 bits: type 3 stores the low word first and type 4 the high word first, and 1.5 as a float and
// as a double follow the same pattern.
TEST(ModbusValues, RegisterLayouts) {
  struct Case {
    int type;
    double value;
    std::vector<std::uint16_t> registers;
  } cases[] = {
      {1, -2, {0xFFFE}},
      {2, 65535, {0xFFFF}},
      {3, -70000, {0xEE90, 0xFFFE}},
      {4, -70000, {0xFFFE, 0xEE90}},
      {5, 0x12345678, {0x5678, 0x1234}},
      {6, 0x12345678, {0x1234, 0x5678}},
      {7, 1.5, {0x0000, 0x3FC0}},
      {8, 1.5, {0x3FC0, 0x0000}},
      {9, 1.5, {0, 0, 0, 0x3FF8}},
      {10, 1.5, {0x3FF8, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(EncodeRegisters(c.type, c.value), c.registers);
    EXPECT_EQ(DecodeRegisters(c.type, c.registers), c.value);
  }
}

// Encoding truncates toward zero and clamps to the type's range: -2.9 becomes -2, and 70000 stops
// at 32767 in type 1. Negatives and NaN give 0 in type 2, and an unknown type gives no registers.
TEST(ModbusValues, WholeNumbersTruncateAndHoldToTheirRange) {
  EXPECT_EQ(EncodeRegisters(1, -2.9), (std::vector<std::uint16_t>{0xFFFE}));
  EXPECT_EQ(EncodeRegisters(1, 70000), (std::vector<std::uint16_t>{0x7FFF}));
  EXPECT_EQ(EncodeRegisters(2, -5), (std::vector<std::uint16_t>{0}));
  EXPECT_EQ(EncodeRegisters(5, 1e12), (std::vector<std::uint16_t>{0xFFFF, 0xFFFF}));
  EXPECT_EQ(EncodeRegisters(2, std::nan("")), (std::vector<std::uint16_t>{0}));
  EXPECT_TRUE(EncodeRegisters(11, 1).empty());
}

}  // namespace
}  // namespace telvar::modbus
