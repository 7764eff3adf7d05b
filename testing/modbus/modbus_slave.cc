#include "testing/modbus/modbus_slave.h"

#include <modbus/modbus.h>

#include <cerrno>
#include <stdexcept>

namespace telvar::testing {
namespace {

constexpr int kMapSize = 1000;
constexpr std::chrono::milliseconds kPollStep{100};

// CRC-16 as carried by Modbus RTU frames: it starts at 0xFFFF and xors in each byte. It then
// shifts right eight times, xoring 0xA001 whenever the bit shifted out is 1.
std::uint16_t Crc(const std::string& bytes) {
  std::uint16_t crc = 0xFFFF;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

}  // namespace

// Appends the CRC low byte first, as RTU frames carry it, so an n-byte body comes back as n + 2
// bytes.
std::string WithCrc(std::string body) {
  std::uint16_t crc = Crc(body);
  body.push_back(static_cast<char>(crc & 0xFF));
  body.push_back(static_cast<char>(crc >> 8));
  return body;
}

TModbusSlave::TModbusSlave(ModbusTransport transport, int slave_id) : transport_(transport), slave_id_(slave_id) {
  // Each of the four tables gets kMapSize entries, so addresses given to the setters and to
  // Holding must lie in 0..999.
  mapping_ = modbus_mapping_new(kMapSize, kMapSize, kMapSize, kMapSize);
  if (!mapping_) throw std::runtime_error("modbus_mapping_new failed");
  if (transport_ == ModbusTransport::kRtuPty) {
    pty_ = std::make_unique<PtyPair>();
  } else {
    std::string error;
    listener_ = platform::TcpListener::Listen("127.0.0.1", 0, &error);
    if (!listener_) throw std::runtime_error(error);
  }
  // Started after the mapping and the transport exist, because Run uses them at once.
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// The worker is stopped and joined before the mapping is freed, since ServeStream may still be
// replying from it.
TModbusSlave::~TModbusSlave() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  modbus_mapping_free(mapping_);
}

// SerialPath applies only to kRtuPty and Port only to the listener transports; the other member is
// never created.
const std::string& TModbusSlave::SerialPath() const { return pty_->SlavePath(); }
int TModbusSlave::Port() const { return listener_->Port(); }

void TModbusSlave::SetHolding(int address, std::uint16_t value) {
  std::lock_guard lock(mutex_);
  mapping_->tab_registers[address] = value;
}
std::uint16_t TModbusSlave::Holding(int address) const {
  std::lock_guard lock(mutex_);
  return mapping_->tab_registers[address];
}
void TModbusSlave::SetInput(int address, std::uint16_t value) {
  std::lock_guard lock(mutex_);
  mapping_->tab_input_registers[address] = value;
}
void TModbusSlave::SetCoil(int address, bool on) {
  std::lock_guard lock(mutex_);
  mapping_->tab_bits[address] = on ? 1 : 0;
}
void TModbusSlave::SetDiscreteInput(int address, bool on) {
  std::lock_guard lock(mutex_);
  mapping_->tab_input_bits[address] = on ? 1 : 0;
}

void TModbusSlave::ServeStream(modbus_t* context, std::stop_token stop) {
  modbus_set_slave(context, slave_id_);
  // The timeout of 100 * 1000 microseconds makes modbus_receive return every 100 ms, so the loop
  // rechecks the stop token.
  modbus_set_indication_timeout(context, 0, static_cast<std::uint32_t>(kPollStep.count() * 1000));
  std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  while (!stop.stop_requested()) {
    int length = modbus_receive(context, query);
    if (length > 0) {
      std::lock_guard lock(mutex_);
      ++answered_;  // counted before the master can see the answer
      modbus_reply(context, query, length, mapping_);
    } else if (length < 0 && errno != ETIMEDOUT && transport_ != ModbusTransport::kRtuPty) {
      return;  // the connection ended (bad frames on a pty are just skipped)
    }
  }
}

void TModbusSlave::Run(std::stop_token stop) {
  if (transport_ == ModbusTransport::kRtuPty) {
    // modbus_new_rtu here only selects RTU framing. No connect is made; the pty master's
    // descriptor is installed with modbus_set_socket instead.
    modbus_t* context = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    modbus_set_socket(context, pty_->Master().fd());
    ServeStream(context, stop);
    modbus_free(context);
    return;
  }
  // Serves one accepted connection at a time until it ends. kModbusTcp uses TCP framing, and the
  // other socket transport sends RTU frames over TCP.
  while (!stop.stop_requested()) {
    std::string error;
    auto connection = listener_->Accept(kPollStep, &error);
    if (!connection) continue;
    modbus_t* context = transport_ == ModbusTransport::kModbusTcp ? modbus_new_tcp("127.0.0.1", 0)
                                                                   : modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    modbus_set_socket(context, connection->fd());
    ServeStream(context, stop);
    modbus_free(context);
  }
}

// mbap selects the framing ReadRequest expects. With tcp the worker accepts and serves one
// connection at a time; otherwise it serves the pty master for the object's lifetime.
TScriptedSlave::TScriptedSlave(bool tcp, bool mbap, Handler handler) : mbap_(mbap), handler_(std::move(handler)) {
  if (tcp) {
    std::string error;
    listener_ = platform::TcpListener::Listen("127.0.0.1", 0, &error);
    if (!listener_) throw std::runtime_error(error);
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::string error;
        auto connection = listener_->Accept(kPollStep, &error);
        if (connection) Serve(*connection, stop);
      }
    });
  } else {
    pty_ = std::make_unique<PtyPair>();
    thread_ = std::jthread([this](std::stop_token stop) { Serve(pty_->Master(), stop); });
  }
}

TScriptedSlave::~TScriptedSlave() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

// Returns a copy taken under the lock, since Serve appends from the worker thread.
std::vector<std::string> TScriptedSlave::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Reads exactly one frame, sized from its own bytes. With mbap, the 6-byte header's bytes 4 and 5
// give the rest, big-endian: 00 01 00 00 00 06 reads 6 more, 12 in all. Otherwise 7 bytes come
// first. Function 16 carries a byte count in byte 6, so 4 data bytes make 7 + 4 + 2 = 13 with the
// CRC. Any other function is taken as 8 bytes.
bool TScriptedSlave::ReadRequest(platform::ByteStream& stream, std::string& request, std::stop_token& stop) {
  // Reads `count` more bytes; false when stopping or the stream ended.
  auto read = [&](std::size_t count) {
    std::size_t start = request.size();
    request.resize(start + count);
    std::size_t got = 0;
    while (got < count) {
      if (stop.stop_requested()) return false;
      // Each wait lasts at most kPollStep, so a stop request is seen between partial reads.
      auto result = stream.Read(std::span<char>(request.data() + start + got, count - got), kPollStep, kPollStep);
      got += result.count;
      if (result.status == platform::StreamStatus::kClosed || result.status == platform::StreamStatus::kFailed)
        return false;
    }
    return true;
  };
  request.clear();
  if (mbap_) {
    if (!read(6)) return false;
    std::size_t length = static_cast<unsigned char>(request[4]) << 8 | static_cast<unsigned char>(request[5]);
    return read(length);
  }
  if (!read(7)) return false;
  if (request[1] == 16) return read(static_cast<unsigned char>(request[6]) + 2);
  return read(1);
}

// The request is stored before the handler runs, so Requests shows it even when the handler
// answers nothing. An empty answer writes nothing, which lets a test play a silent slave.
void TScriptedSlave::Serve(platform::ByteStream& stream, std::stop_token stop) {
  std::string request;
  while (ReadRequest(stream, request, stop)) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    std::string answer = handler_(request);
    if (!answer.empty()) stream.WriteAll(answer, std::chrono::milliseconds(1000));
  }
}

}  // namespace telvar::testing
