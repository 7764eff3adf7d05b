/*
 * Builds MODBUS request frames, either RTU (slave, PDU, CRC-16) or MBAP-framed, and reads the
 * answer back incrementally through TAnswerReader. The reader is built from the request and its
 * encoded frame and then fed bytes. It moves through a header stage, whose fixed size depends on
 * the framing, and a rest stage sized from that header. A skip stage discards the body of a frame
 * that is not the answer before it starts a new header. The reader ends in kDone, with Data giving
 * the data bytes of a read, or in kFailed with a reason and possibly an exception code.
 */
#include "drivers/modbus/modbus_frames.h"

#include <algorithm>
#include <utility>

namespace telvar::modbus {
namespace {

// Five bytes are enough to find the length. A read of 2 registers has a third byte of 4 and totals
// 5 + 4 = 9 bytes: slave, function, count, 4 data bytes and 2 CRC bytes.
constexpr std::size_t kRtuHeader = 5;   // slave, function, three bytes that say the length
// Nine bytes: the 7-byte MBAP header, then the function and one more byte.
constexpr std::size_t kMbapHeader = 9;  // MBAP header, function, one byte that says the length
constexpr std::uint8_t kExceptionBit = 0x80;

std::uint16_t BigEndian(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

void PutBigEndian(std::vector<std::uint8_t>& frame, std::uint16_t value) {
  frame.push_back(static_cast<std::uint8_t>(value >> 8));
  frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Bytes still to come after the 5-byte header of an RTU frame with this
// function and third byte; -1 when the function gives no length.
int RtuRemaining(std::uint8_t function, std::uint8_t third) {
  // An exception frame is slave, function, code and CRC, which is exactly the 5 header bytes.
  if (function & kExceptionBit) return 0;
  switch (function) {
    case 1: case 2: case 3: case 4: return third;
    case 5: case 6: case 15: case 16: return 3;
    default: return -1;
  }
}

}  // namespace

// CRC starting at 0xFFFF with the reflected polynomial 0xA001, as MODBUS RTU uses it.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

std::vector<std::uint8_t> EncodeRequest(const TRequest& request) {
  std::vector<std::uint8_t> pdu;
  pdu.push_back(request.function);
  PutBigEndian(pdu, request.start);
  // Function 6 carries the value where other functions carry a count; an empty value list sends 0.
  if (request.function == kWriteSingleRegister) {
    PutBigEndian(pdu, request.values.empty() ? 0 : request.values.front());
  } else if (request.function == kWriteMultipleRegisters) {
    // Function 16 carries the count, then a byte count, then the values. Three values give a PDU
    // of 1 + 2 + 2 + 1 + 6 = 12 bytes.
    PutBigEndian(pdu, static_cast<std::uint16_t>(request.values.size()));
    pdu.push_back(static_cast<std::uint8_t>(request.values.size() * 2));
    for (std::uint16_t value : request.values) PutBigEndian(pdu, value);
  } else {
    PutBigEndian(pdu, request.count);
  }

  std::vector<std::uint8_t> frame;
  frame.reserve(pdu.size() + 9);
  if (request.framing == Framing::kMbap) {
    PutBigEndian(frame, request.transaction);  // the high byte is always 0
    PutBigEndian(frame, 0);                    // protocol identifier
    // The MBAP length counts the unit byte plus the PDU; a 5-byte read PDU gives a length of 6.
    PutBigEndian(frame, static_cast<std::uint16_t>(pdu.size() + 1));
    frame.push_back(request.slave);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
  } else {
    frame.push_back(request.slave);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    std::uint16_t crc = Crc16(frame);
    // The CRC goes low byte first, the reverse of the big-endian fields.
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  }
  return frame;
}

TAnswerReader::TAnswerReader(const TRequest& request, std::vector<std::uint8_t> request_frame)
    : request_(request), request_frame_(std::move(request_frame)) {
  StartHeader();
}

bool TAnswerReader::IsRead() const { return request_.function >= kReadCoils && request_.function <= kReadInputRegisters; }

std::size_t TAnswerReader::ExpectedDataBytes() const {
  // Bits are packed eight per byte, so 10 coils give 2 bytes; registers take two bytes each, so 5
  // give 10.
  if (request_.function == kReadCoils || request_.function == kReadDiscreteInputs) return (request_.count + 7u) / 8u;
  if (IsRead()) return request_.count * 2u;
  return 0;
}

void TAnswerReader::StartHeader() {
  frame_.clear();
  stage_ = Stage::kHeader;
  wanted_ = request_.framing == Framing::kMbap ? kMbapHeader : kRtuHeader;
}

void TAnswerReader::Skip(std::size_t bytes) {
  ++skipped_;
  // A zero-length skip must restart at once: with nothing wanted, the next Feed would take no
  // bytes and lose them.
  if (bytes == 0) {
    StartHeader();
    return;
  }
  frame_.clear();
  stage_ = Stage::kSkip;
  wanted_ = bytes;
}

void TAnswerReader::Fail(std::string reason) {
  state_ = State::kFailed;
  reason_ = std::move(reason);
  // Setting wanted_ to zero means no further bytes are asked for.
  wanted_ = 0;
}

std::span<const std::uint8_t> TAnswerReader::Data() const {
  // A data offset of 0 marks a write answer, which has no data bytes.
  if (state_ != State::kDone || data_offset_ == 0) return {};
  return std::span<const std::uint8_t>(frame_).subspan(data_offset_, ExpectedDataBytes());
}

void TAnswerReader::Feed(std::span<const std::uint8_t> bytes) {
  if (state_ != State::kReading) return;
  // Bytes beyond wanted_ are neither kept nor examined.
  std::size_t take = std::min(bytes.size(), wanted_);
  wanted_ -= take;
  if (stage_ != Stage::kSkip) frame_.insert(frame_.end(), bytes.begin(), bytes.begin() + take);
  if (wanted_ > 0) return;
  bool mbap = request_.framing == Framing::kMbap;
  switch (stage_) {
    case Stage::kSkip: StartHeader(); break;
    case Stage::kHeader: mbap ? OnMbapHeader() : OnRtuHeader(); break;
    case Stage::kRest: mbap ? OnMbapRest() : OnRtuRest(); break;
  }
}

void TAnswerReader::OnRtuHeader() {
  std::uint8_t slave = frame_[0], function = frame_[1], third = frame_[2];
  if (slave == request_.slave && function == (request_.function | kExceptionBit)) {
    exception_code_ = third;
    Fail("exception answer " + std::to_string(third));
    return;
  }
  int remaining = RtuRemaining(function, third);
  bool ours = slave == request_.slave && function == request_.function;
  // A read answer whose byte count does not match this request is treated as a foreign frame and
  // skipped.
  if (ours && IsRead() && third != ExpectedDataBytes()) ours = false;  // a late answer of another length
  if (!ours) {
    if (remaining < 0) {
      // No length to skip by: look for the frame one byte further on.
      frame_.erase(frame_.begin());
      ++skipped_;
      wanted_ = 1;
      return;
    }
    Skip(static_cast<std::size_t>(remaining));
    return;
  }
  stage_ = Stage::kRest;
  wanted_ = static_cast<std::size_t>(remaining);
}

void TAnswerReader::OnRtuRest() {
  // The last two bytes are the CRC, low byte first, checked over everything before them.
  std::size_t body = frame_.size() - 2;
  std::uint16_t crc = static_cast<std::uint16_t>(frame_[body] | frame_[body + 1] << 8);
  if (Crc16(std::span<const std::uint8_t>(frame_).first(body)) != crc) {
    Fail("CRC mismatch");
    return;
  }
  if (!IsRead()) {
    // A write answer must repeat the request's first six bytes: slave, function, address, and the
    // value or count.
    if (request_frame_.size() < 6 || !std::equal(frame_.begin(), frame_.begin() + 6, request_frame_.begin())) {
      Fail("the answer does not repeat the write request");
      return;
    }
    data_offset_ = 0;
    state_ = State::kDone;
    return;
  }
  // The data starts after the slave, function and byte-count bytes.
  data_offset_ = 3;
  state_ = State::kDone;
}

void TAnswerReader::OnMbapHeader() {
  std::uint16_t protocol = BigEndian(&frame_[2]);
  std::uint16_t length = BigEndian(&frame_[4]);
  std::uint8_t unit = frame_[6], function = frame_[7], ninth = frame_[8];
  // The length counts unit, function and what follows; a MODBUS PDU is at most 253 bytes.
  if (protocol != 0 || length < 3 || length > 254) {
    Fail("not a MODBUS/TCP frame");
    return;
  }
  // The length already covers the unit, function and ninth byte that were read. A 2-register read
  // gives length 7 and 4 bytes remaining.
  std::size_t remaining = length - 3u;
  // Frames with another transaction or unit are skipped whole using their own length.
  if (frame_[0] != 0 || frame_[1] != request_.transaction || unit != request_.slave) {
    Skip(remaining);
    return;
  }
  if (function == (request_.function | kExceptionBit)) {
    exception_code_ = ninth;
    Fail("exception answer " + std::to_string(ninth));
    return;
  }
  // A matching transaction with another function fails rather than being skipped.
  if (function != request_.function) {
    Fail("answer of another function");
    return;
  }
  std::size_t expected = IsRead() ? ExpectedDataBytes() : 3;
  if ((IsRead() && ninth != expected) || remaining != expected) {
    Fail("answer length does not match the request");
    return;
  }
  stage_ = Stage::kRest;
  wanted_ = remaining;
  // With nothing left to read, the frame is finished here, because no further Feed would trigger
  // it.
  if (wanted_ == 0) OnMbapRest();
}

void TAnswerReader::OnMbapRest() {
  if (!IsRead()) {
    // The write answer repeats function, start and count.
    if (request_frame_.size() < 12 || !std::equal(frame_.begin() + 7, frame_.begin() + 12, request_frame_.begin() + 7)) {
      Fail("the answer does not repeat the write request");
      return;
    }
    data_offset_ = 0;
    state_ = State::kDone;
    return;
  }
  // The data starts after the 7-byte MBAP header, the function and the byte count.
  data_offset_ = kMbapHeader;
  state_ = State::kDone;
}

}  // namespace telvar::modbus
