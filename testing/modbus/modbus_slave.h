#pragma once
// MODBUS peers for tests.
//
// TModbusSlave: a real slave built on libmodbus, serving a register map of
// 1000 coils, discrete inputs, holding and input registers on its own thread:
// RTU on a pseudo-terminal (the code under test opens SerialPath()), RTU
// frames over TCP, or MODBUS/TCP, both on 127.0.0.1:Port().
//
// TScriptedSlave: a fault-injecting peer for what a real slave will not do on
// purpose. It reads each request frame whole and writes whatever bytes its
// handler returns (nothing: silence), so a test can answer for another slave
// first, corrupt a CRC, answer late (with the next request) or not at all.
//
// Both stop and join their thread on destruction; accessors are thread-safe.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/tcp_stream.h"
#include "testing/pty_pair.h"

typedef struct _modbus modbus_t;
typedef struct _modbus_mapping_t modbus_mapping_t;

namespace telvar::testing {

enum class ModbusTransport { kRtuPty, kRtuTcp, kModbusTcp };

class TModbusSlave {
 public:
  TModbusSlave(ModbusTransport transport, int slave_id = 1);
  ~TModbusSlave();
  TModbusSlave(const TModbusSlave&) = delete;
  TModbusSlave& operator=(const TModbusSlave&) = delete;

  const std::string& SerialPath() const;  // kRtuPty
  int Port() const;                        // TCP transports

  void SetHolding(int address, std::uint16_t value);
  std::uint16_t Holding(int address) const;
  void SetInput(int address, std::uint16_t value);
  void SetCoil(int address, bool on);
  void SetDiscreteInput(int address, bool on);
  // Requests answered so far.
  int Answered() const { return answered_; }

 private:
  void ServeStream(modbus_t* context, std::stop_token stop);
  void Run(std::stop_token stop);

  ModbusTransport transport_;
  int slave_id_;
  std::unique_ptr<PtyPair> pty_;
  std::unique_ptr<platform::TcpListener> listener_;
  mutable std::mutex mutex_;
  modbus_mapping_t* mapping_ = nullptr;  // guarded by mutex_
  std::atomic<int> answered_{0};
  std::jthread thread_;
};

class TScriptedSlave {
 public:
  // Gets each request frame (RTU or MBAP, whole) and returns the bytes to send.
  using Handler = std::function<std::string(const std::string& request)>;

  // On TCP (127.0.0.1:Port()) when `tcp`, else on a pseudo-terminal
  // (SerialPath()); `mbap` says how requests are framed.
  TScriptedSlave(bool tcp, bool mbap, Handler handler);
  ~TScriptedSlave();

  const std::string& SerialPath() const { return pty_->SlavePath(); }
  int Port() const { return listener_->Port(); }
  std::vector<std::string> Requests() const;

 private:
  bool ReadRequest(platform::ByteStream& stream, std::string& request, std::stop_token& stop);
  void Serve(platform::ByteStream& stream, std::stop_token stop);

  bool mbap_;
  Handler handler_;
  std::unique_ptr<PtyPair> pty_;
  std::unique_ptr<platform::TcpListener> listener_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
  std::jthread thread_;
};

// An RTU frame: `body` followed by its CRC, low byte first.
std::string WithCrc(std::string body);

}  // namespace telvar::testing
