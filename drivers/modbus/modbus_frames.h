#pragma once
// MODBUS frames on buffers: the RTU CRC, request frames (RTU or MBAP), and the
// staged reading of an answer. Nothing here touches a stream, so every rule is
// tested with byte tables and the answer reader is fuzzed.
//
// Contract: pure values and functions; a TAnswerReader belongs to one
// exchange and one thread. Addresses and counts are those of the wire:
// 16-bit start addresses, counts of registers (at most 32 per block here) or
// of bits (at most 255). An answer never makes the reader look past what it
// was fed or keep more than the largest frame of the request.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace telvar::modbus {

enum Function : std::uint8_t {
  kReadCoils = 1,
  kReadDiscreteInputs = 2,
  kReadHoldingRegisters = 3,
  kReadInputRegisters = 4,
  kWriteSingleRegister = 6,
  kWriteMultipleRegisters = 16,
};

enum class Framing {
  kRtu,   // slave, PDU, CRC-16 low byte first
  kMbap,  // 7-byte MBAP header (transaction, protocol 0, length, unit), PDU
};

// The MODBUS RTU CRC-16: reflected polynomial 0xA001, initial 0xFFFF, no
// final XOR. On the wire the low byte goes first.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes);

struct TRequest {
  Framing framing = Framing::kRtu;
  std::uint8_t slave = 1;
  Function function = kReadHoldingRegisters;
  std::uint16_t start = 0;
  // Registers or bits asked for by a read; for writes the size of `values`.
  std::uint16_t count = 1;
  std::uint8_t transaction = 0;       // MBAP only: 1 to 255
  std::vector<std::uint16_t> values;  // writes: the register values
};

// The request frame. Reads carry the count in one byte after a 0 byte, as the
// peers of this driver expect (counts stay below 256).
std::vector<std::uint8_t> EncodeRequest(const TRequest& request);

// Reads one answer in stages whose lengths come from the protocol. The caller
// asks Wanted(), reads exactly that many bytes from the line and Feed()s them,
// until the state is no longer kReading. Frames that belong to someone else
// (another slave's answer, a late answer to an earlier request, an earlier
// transaction) are skipped whole so that the right answer behind them is
// still found.
class TAnswerReader {
 public:
  enum class State { kReading, kDone, kFailed };

  TAnswerReader(const TRequest& request, std::vector<std::uint8_t> request_frame);

  State state() const { return state_; }
  // Bytes to read next; 0 once the answer is done or failed.
  std::size_t Wanted() const { return state_ == State::kReading ? wanted_ : 0; }
  // Takes exactly Wanted() bytes (fewer are taken as they come; more are an
  // error of the caller and ignored).
  void Feed(std::span<const std::uint8_t> bytes);

  // After kDone: the data bytes of a read (registers big-endian, or packed
  // bits), empty for a write.
  std::span<const std::uint8_t> Data() const;
  // The exception code of an exception answer, -1 otherwise.
  int ExceptionCode() const { return exception_code_; }
  // Why the answer failed, in words for a log.
  const std::string& Reason() const { return reason_; }
  // Frames skipped as not ours.
  int Skipped() const { return skipped_; }

 private:
  enum class Stage { kHeader, kRest, kSkip };
  void StartHeader();
  void OnRtuHeader();
  void OnRtuRest();
  void OnMbapHeader();
  void OnMbapRest();
  void Skip(std::size_t bytes);
  void Fail(std::string reason);
  std::size_t ExpectedDataBytes() const;
  bool IsRead() const;

  TRequest request_;
  std::vector<std::uint8_t> request_frame_;
  std::vector<std::uint8_t> frame_;  // the frame read so far
  std::size_t wanted_ = 0;
  std::size_t data_offset_ = 0;
  Stage stage_ = Stage::kHeader;
  State state_ = State::kReading;
  int exception_code_ = -1;
  int skipped_ = 0;
  std::string reason_;
};

}  // namespace telvar::modbus
