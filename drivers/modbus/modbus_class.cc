/*
 * Runs MODBUS master transactions over either a serial byte stream owned by the caller or a TCP
 * connection the object opens and reopens itself. Register reads and writes split their range into
 * blocks of kBlockSize, retry each request up to kAttempts times, and pass it through Exchange,
 * which encodes it as an RTU or MBAP frame, sends it with Send and collects the answer through
 * Receive and a TAnswerReader. Send spaces each frame at least kFrameGap after the previous
 * receive ended, and Receive drops a TCP connection on close or failure so that the next Send
 * reconnects. Failures return false and leave their text in last_error_.
 */
#include "drivers/modbus/modbus_class.h"

#include <thread>
#include <utility>

#include "drivers/modbus/modbus_values.h"
#include "platform/tcp_stream.h"

namespace telvar {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The serial write and the echo read each wait at most this long.
constexpr milliseconds kSerialWait{4000};

// Time left until `deadline`, clamped to zero once it has passed so a read never gets a negative
// wait.
milliseconds Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : milliseconds(0);
}

}  // namespace

// Keeps only a pointer to `port`, so the caller's stream must outlive this object; Drop never
// releases it.
ModBusClass::ModBusClass(platform::ByteStream& port, bool echo) : stream_(&port), echo_(echo) {}

ModBusClass::ModBusClass(std::string host, int port, bool mbap)
    : host_(std::move(host)), port_(port), tcp_(true), mbap_(mbap) {
  // Connects at once; a failure here only sets last_error_, and the next Send tries again.
  Connect();
}

ModBusClass::~ModBusClass() = default;

bool ModBusClass::IsConnected() const { return stream_ != nullptr && stream_->IsOpen(); }

bool ModBusClass::Connect() {
  std::string error;
  connection_ = platform::TcpConnection::Connect(host_, port_, timeout_, &error);
  // stream_ follows the connection and becomes null when the connect fails, so IsConnected then
  // reports false.
  stream_ = connection_.get();
  if (!connection_) return Fail(error);
  return true;
}

void ModBusClass::Drop() {
  // Only TCP connections are dropped; the serial stream stays in place after any error.
  if (!tcp_) return;
  connection_.reset();
  stream_ = nullptr;
}

// Stores the error text and returns false so callers can return its result directly.
bool ModBusClass::Fail(std::string text) {
  last_error_ = std::move(text);
  return false;
}

bool ModBusClass::Send(const std::vector<std::uint8_t>& frame) {
  // Waits until kFrameGap has passed since the last receive ended before any new frame goes out.
  std::this_thread::sleep_until(last_receive_end_ + kFrameGap);
  std::string_view bytes(reinterpret_cast<const char*>(frame.data()), frame.size());
  if (tcp_) {
    // Without a connection nothing can be answered: fail now instead of
    // waiting out the time-out.
    if (!IsConnected() && !Connect()) return false;
    // A failed write drops the connection, so the next Send opens a new one.
    if (!stream_->WriteAll(bytes, timeout_).ok()) {
      std::string error = stream_->LastError();
      Drop();
      return Fail("send failed: " + error);
    }
    return true;
  }
  // Bytes left on the serial line from earlier traffic are discarded so they are not read as part
  // of this request's answer.
  stream_->DiscardInput();
  if (!stream_->WriteAll(bytes, kSerialWait).ok()) return Fail("write to the serial port failed: " + stream_->LastError());
  // With an echoing device the sent frame comes back first; it is read and thrown away so the
  // answer reader starts at the slave's reply, and how many echo bytes arrived is not checked.
  if (echo_) {
    std::vector<std::uint8_t> echoed(frame.size());
    Receive(echoed, Clock::now() + kSerialWait);
  }
  return true;
}

std::size_t ModBusClass::Receive(std::span<std::uint8_t> buffer, Clock::time_point deadline) {
  std::size_t got = 0;
  // Cleared at the start so that, after a short read, true means the stream failed and false means
  // the deadline passed.
  stream_failed_ = false;
  while (got < buffer.size() && stream_ != nullptr) {
    milliseconds left = Remaining(deadline);
    std::span<char> rest(reinterpret_cast<char*>(buffer.data()) + got, buffer.size() - got);
    platform::StreamResult result = stream_->Read(rest, left, left);
    got += result.count;
    if (result.status == platform::StreamStatus::kTimedOut) break;
    if (result.status == platform::StreamStatus::kClosed || result.status == platform::StreamStatus::kFailed) {
      last_error_ = result.status == platform::StreamStatus::kClosed ? "the connection was closed"
                                                                     : "receive failed: " + stream_->LastError();
      stream_failed_ = true;
      Drop();
      break;
    }
    // Once the deadline has passed, one last read with a zero wait is made and the loop stops even
    // if the buffer is not full.
    if (left.count() == 0) break;
  }
  // Recorded for the gap that Send keeps before the next frame.
  last_receive_end_ = Clock::now();
  return got;
}

bool ModBusClass::Exchange(modbus::TRequest request, std::vector<std::uint8_t>& data) {
  // MBAP framing also carries a transaction number, which runs from 1 to 255 and wraps from 255
  // back to 1.
  request.framing = mbap_ ? modbus::Framing::kMbap : modbus::Framing::kRtu;
  if (mbap_) {
    transaction_ = transaction_ >= 255 ? 1 : transaction_ + 1;
    request.transaction = transaction_;
  }
  std::vector<std::uint8_t> frame = modbus::EncodeRequest(request);
  if (!Send(frame)) return false;

  modbus::TAnswerReader reader(request, std::move(frame));
  // One deadline covers every read of this answer, so a reply arriving in pieces cannot stretch
  // the time-out.
  Clock::time_point deadline = Clock::now() + timeout_;
  std::vector<std::uint8_t> buffer;
  // The reader asks for as many bytes as it next needs, and the loop feeds it until it has a full
  // answer or rejects it.
  while (reader.state() == modbus::TAnswerReader::State::kReading) {
    buffer.resize(reader.Wanted());
    std::size_t got = Receive(buffer, deadline);
    reader.Feed(std::span<const std::uint8_t>(buffer).first(got));
    // A short read ends the exchange: after a stream failure Receive has already set the error
    // text, otherwise it is reported as a time-out.
    if (got < buffer.size()) {
      if (stream_failed_) return false;
      return Fail("no answer from slave " + std::to_string(request.slave) + " within " +
                  std::to_string(timeout_.count()) + " ms");
    }
  }
  if (reader.state() == modbus::TAnswerReader::State::kFailed) {
    // A slave exception code, when the reader found one, is kept besides the reason text.
    if (reader.ExceptionCode() >= 0) last_exception_code_ = reader.ExceptionCode();
    return Fail(reader.Reason());
  }
  auto answer = reader.Data();
  data.assign(answer.begin(), answer.end());
  return true;
}

bool ModBusClass::ReadRegisters(std::uint8_t slave, std::uint16_t start, bool holding, int count,
                                std::vector<std::uint16_t>& values) {
  values.clear();
  // start + count may reach 0x10000 but not pass it, so start 65535 is accepted with count 1 and
  // refused with count 2.
  if (count < 1 || start + count > 0x10000) return Fail("register range out of bounds");
  for (int done = 0; done < count; done += kBlockSize) {
    int block = std::min(kBlockSize, count - done);
    std::uint16_t address = static_cast<std::uint16_t>(start + done);
    bool ok = false;
    std::vector<std::uint8_t> data;
    for (int attempt = 0; attempt < kAttempts && !ok; ++attempt) {
      int asked = block;
      // Same-sized requests alternate between n and n + 1 registers, so a late
      // answer to the previous request never has the length this one expects.
      if (!mbap_ && asked == last_register_count_ && asked < kBlockSize && address + asked + 1 <= 0x10000) ++asked;
      // For example, over RTU two successive reads of 2 registers ask for 2 and then 3, and a
      // third asks for 2 again; only the first `block` registers of each answer are kept, and MBAP
      // requests never change size.
      if (!mbap_) last_register_count_ = asked;
      modbus::TRequest request;
      request.slave = slave;
      request.function = holding ? modbus::kReadHoldingRegisters : modbus::kReadInputRegisters;
      request.start = address;
      request.count = static_cast<std::uint16_t>(asked);
      ok = Exchange(request, data);
    }
    if (!ok) return false;
    // Registers arrive big-endian, two bytes each: bytes 0x12 0x34 give 0x1234.
    for (int i = 0; i < block; ++i) values.push_back(static_cast<std::uint16_t>(data[2 * i] << 8 | data[2 * i + 1]));
  }
  return true;
}

bool ModBusClass::ReadBits(std::uint8_t slave, std::uint16_t start, bool coils, int count,
                           std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  // Bit reads are sent as one request, not split into blocks, so more than 255 bits are refused.
  if (count < 1 || count > 255 || start + count > 0x10000) return Fail("bit range out of bounds");
  modbus::TRequest request;
  request.slave = slave;
  request.function = coils ? modbus::kReadCoils : modbus::kReadDiscreteInputs;
  request.start = start;
  request.count = static_cast<std::uint16_t>(count);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (Exchange(request, bytes)) return true;
  }
  return false;
}

bool ModBusClass::WriteRegisters(std::uint8_t slave, std::uint16_t start, std::span<const std::uint16_t> values) {
  if (values.empty() || start + values.size() > 0x10000) return Fail("register range out of bounds");
  // The single-register function is used only for exactly one value over RTU; MBAP always uses the
  // multiple-register function.
  bool single = values.size() == 1 && !mbap_;
  for (std::size_t done = 0; done < values.size(); done += kBlockSize) {
    auto block = values.subspan(done, std::min<std::size_t>(kBlockSize, values.size() - done));
    modbus::TRequest request;
    request.slave = slave;
    request.function = single ? modbus::kWriteSingleRegister : modbus::kWriteMultipleRegisters;
    request.start = static_cast<std::uint16_t>(start + done);
    request.count = static_cast<std::uint16_t>(block.size());
    request.values.assign(block.begin(), block.end());
    bool ok = false;
    std::vector<std::uint8_t> ignored;
    for (int attempt = 0; attempt < kAttempts && !ok; ++attempt) ok = Exchange(request, ignored);
    if (!ok) return false;
  }
  return true;
}

bool ModBusClass::ReadValue(std::uint8_t slave, std::uint16_t start, bool holding, int data_type, double& value) {
  if (modbus::IsBitType(data_type)) {
    std::vector<std::uint8_t> bytes;
    if (!ReadBits(slave, start, holding, modbus::BitCount(data_type), bytes)) return false;
    // Keeps only the requested bits of the first byte, and `holding` here selects coils over
    // discrete inputs: a BitCount of 3 gives mask 7, so a byte 0xFD yields 5.
    int mask = (1 << modbus::BitCount(data_type)) - 1;
    value = bytes.empty() ? 0 : (bytes[0] & mask);
    return true;
  }
  if (!modbus::IsRegisterType(data_type)) return Fail("unknown data type " + std::to_string(data_type));
  std::vector<std::uint16_t> registers;
  // RegisterCount decides how many consecutive registers are read, and DecodeRegisters combines
  // them into one value according to the data type.
  if (!ReadRegisters(slave, start, holding, modbus::RegisterCount(data_type), registers)) return false;
  value = modbus::DecodeRegisters(data_type, registers);
  return true;
}

bool ModBusClass::WriteValue(std::uint8_t slave, std::uint16_t start, int data_type, double value) {
  if (!modbus::IsRegisterType(data_type)) return Fail("data type " + std::to_string(data_type) + " cannot be written");
  std::vector<std::uint16_t> registers = modbus::EncodeRegisters(data_type, value);
  return WriteRegisters(slave, start, registers);
}

}  // namespace telvar
