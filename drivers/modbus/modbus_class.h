#pragma once
// `ModBusClass`: the MODBUS master of the MODBUS driver. Speaks RTU over a
// serial port, RTU frames over TCP, or MODBUS/TCP (MBAP header, no CRC), with
// functions 1, 2, 3, 4, 6 and 16 and the driver's typed values on top.
//
// Contract:
//  - One object lives for one poll or one actuator write and is used by one
//    thread. A serial port is the caller's: the object only borrows it and
//    the caller closes it after the object is gone. A TCP connection is the
//    object's own; it connects at construction and again before a send when
//    it has none.
//  - Every exchange ends in success or failure within the transaction
//    time-out (milliseconds, 4000 at construction) per attempt. A failure is
//    a time-out, a CRC mismatch, an exception answer (which fails at once), or
//    a transport error; LastError() says which.
//  - Requests are at least 4 ms apart, measured from the end of the last
//    receive: the silent interval that ends an RTU frame on the line.
//  - Reads and writes go in blocks of at most 32 registers, each block tried
//    up to 3 times.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "drivers/modbus/modbus_frames.h"
#include "platform/byte_stream.h"

namespace telvar {

class ModBusClass {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{4000};
  static constexpr std::chrono::milliseconds kFrameGap{4};
  static constexpr int kBlockSize = 32;
  static constexpr int kAttempts = 3;

  // RTU on a serial line; with `echo` the line returns every byte sent.
  ModBusClass(platform::ByteStream& port, bool echo);
  // RTU frames (mbap false) or MODBUS/TCP over a connection to host:port.
  ModBusClass(std::string host, int port, bool mbap);
  ~ModBusClass();
  ModBusClass(const ModBusClass&) = delete;
  ModBusClass& operator=(const ModBusClass&) = delete;

  void SetTransactionTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // `count` registers from `start`: holding (function 3) or input registers (4).
  bool ReadRegisters(std::uint8_t slave, std::uint16_t start, bool holding, int count,
                     std::vector<std::uint16_t>& values);
  // `count` bits (1 to 255) from coils (function 1) or discrete inputs (2),
  // packed least significant bit first.
  bool ReadBits(std::uint8_t slave, std::uint16_t start, bool coils, int count, std::vector<std::uint8_t>& bytes);
  // Holding registers from `start`: one register with function 6 on RTU,
  // everything else with function 16.
  bool WriteRegisters(std::uint8_t slave, std::uint16_t start, std::span<const std::uint16_t> values);

  // One value of a driver data type (1 to 18): register types from holding or
  // input registers, bit types from coils or discrete inputs.
  bool ReadValue(std::uint8_t slave, std::uint16_t start, bool holding, int data_type, double& value);
  // One value of a register type (1 to 10) into holding registers; bit types
  // are read-only and fail.
  bool WriteValue(std::uint8_t slave, std::uint16_t start, int data_type, double value);

  const std::string& LastError() const { return last_error_; }
  int LastExceptionCode() const { return last_exception_code_; }
  bool IsConnected() const;

 private:
  // One request and its answer; `data` gets the answer's data bytes.
  bool Exchange(modbus::TRequest request, std::vector<std::uint8_t>& data);
  bool Send(const std::vector<std::uint8_t>& frame);
  // Reads `count` bytes by `deadline`; the number read.
  std::size_t Receive(std::span<std::uint8_t> buffer, std::chrono::steady_clock::time_point deadline);
  bool Connect();
  void Drop();
  bool Fail(std::string text);

  platform::ByteStream* stream_ = nullptr;               // the port, or the connection below
  std::unique_ptr<platform::ByteStream> connection_;     // TCP only
  std::string host_;
  int port_ = 0;
  bool tcp_ = false;
  bool mbap_ = false;
  bool echo_ = false;
  std::chrono::milliseconds timeout_ = kDefaultTimeout;
  std::chrono::steady_clock::time_point last_receive_end_{};
  std::uint8_t transaction_ = 0;
  int last_register_count_ = 0;
  int last_exception_code_ = -1;
  bool stream_failed_ = false;
  std::string last_error_;
};

}  // namespace telvar
