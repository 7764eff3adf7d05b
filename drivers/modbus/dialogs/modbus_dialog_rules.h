#pragma once
// What the MODBUS driver's dialogs compute apart from their widgets: the
// choice lists, the summaries of the four documents and the limits of their
// numbers. Pure functions; any thread.
#include <string>
#include <vector>

#include "drivers/modbus/modbus_driver.h"
#include "platform/tcp_stream.h"

namespace telvar::modbus {

// The data type list of the tag dialog: item i is data type code i + 1 (1 to
// 18); the recipient dialog offers the first ten (the writable register types).
const std::vector<std::string>& DataTypeNames();
inline constexpr int kWritableDataTypes = 10;
// The register type list: item 0 is regtype 3, item 1 regtype 4.
const std::vector<std::string>& RegisterTypeNames();

inline constexpr int kFirstSlave = 1, kLastSlave = 254;
inline constexpr int kFirstRegister = 0, kLastRegister = 65535;
using platform::kFirstTcpPort;  // the ports a TCP link can use
using platform::kLastTcpPort;
inline constexpr int kFirstInterval = 1, kLastInterval = 3600;  // seconds
inline constexpr int kFirstTimeout = 500, kLastTimeout = 12000;  // ms

// "Port: %s,%d" (port, baud rate) or "Host: %s:%d".
std::string DriverSummary(const TModbusDriverProperties& properties);
// "Slave:" and the address.
std::string MonitorSummary(const TModbusMonitor& monitor);
// "Register: %d, Condition: %c %s %s" (register, '<' or '>', limit, unit).
std::string TagSummary(const TModbusTag& tag);
// "Slave: %d, Register: %d, Value: %s" (slave, alarm register, alarm value).
std::string RecipientSummary(const TModbusRecipient& recipient);

// A real number as the documents keep it: six decimals. False for a factor
// that would be stored as 0 (which the driver reads as 1).
bool IsStorableFactor(double factor);

// The "Read" of the tag dialog: one reading of `tag` (register, register
// type, data type, factor and offset) from `slave` over the driver's link,
// within the driver's transaction time-out per attempt. The text is the scaled
// value, "Unable to read form slave#: %d, register: %d" when the slave does
// not answer, or "Failed to read value, Exception: " and the reason when the
// link cannot be made.
struct TTagReading {
  bool ok = false;
  std::string text;
};
TTagReading ReadTagOnce(const TModbusDriverProperties& driver, int slave, const TModbusTag& tag);

}  // namespace telvar::modbus
