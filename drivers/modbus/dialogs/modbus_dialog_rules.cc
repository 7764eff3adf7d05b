/*
 * Computes what the MODBUS dialogs need apart from their widgets: choice lists, one-line summaries
 * of the four documents, a factor check and a single tag read. Each list is built on first call
 * and returned by reference. ReadTagOnce makes a link, sets its timeout and reads one value,
 * turning every failure into text.
 */
#include "drivers/modbus/dialogs/modbus_dialog_rules.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

#include "drivers/modbus/modbus_class.h"

namespace telvar::modbus {

const std::vector<std::string>& DataTypeNames() {
  static const std::vector<std::string> names = {
      "short (2 byte)", "unsigned short", "integer (4 byte)", "integer reversed", "unsigned integer",
      "unsigned int. rev.", "float (4 byte)", "float reversed", "double (8 byte)", "double reversed",
      "1 bit", "2 bits", "3 bits", "4 bits", "5 bits", "6 bits", "7 bits", "8 bits"};
  return names;
}

const std::vector<std::string>& RegisterTypeNames() {
  static const std::vector<std::string> names = {"HOLDING (1,3)", "INPUT (2,4)"};
  return names;
}

std::string DriverSummary(const TModbusDriverProperties& p) {
  // A non-empty com port selects the serial form, for example "Port: COM1,9600". Otherwise the
  // summary gives host and TCP port.
  if (!p.com.empty()) return "Port: " + p.com + "," + std::to_string(p.baudrate);
  return "Host: " + p.host + ":" + std::to_string(p.tcpport);
}

std::string MonitorSummary(const TModbusMonitor& monitor) { return "Slave:" + std::to_string(monitor.slave); }

std::string TagSummary(const TModbusTag& tag) {
  // A true condition prints '<' and a false one '>'. The limit is formatted by ModbusNumberText
  // and followed by the unit.
  return "Register: " + std::to_string(tag.register_address) + ", Condition: " + (tag.condition ? '<' : '>') + " " +
         ModbusNumberText(tag.limit) + " " + tag.unit;
}

std::string RecipientSummary(const TModbusRecipient& r) {
  return "Slave: " + std::to_string(r.slave) + ", Register: " + std::to_string(r.alarmregister) +
         ", Value: " + ModbusNumberText(r.alarmvalue);
}

// 0.0000005 is half of the sixth decimal. Anything smaller in size rounds to zero at six decimals,
// so 0.0000004 fails while 0.0000005 passes. NaN and infinities also fail.
bool IsStorableFactor(double factor) { return std::isfinite(factor) && std::fabs(factor) >= 0.0000005; }

TTagReading ReadTagOnce(const TModbusDriverProperties& driver, int slave, const TModbusTag& tag) {
  try {
    TModbusLink link;
    std::string error;
    if (!MakeModbusLink(driver, link, error)) return {false, "Failed to read value, Exception: " + error};
    // driver.timeout is taken as milliseconds.
    link.master->SetTransactionTimeout(std::chrono::milliseconds(driver.timeout));
    double value = 0;
    if (!ReadTagValue(*link.master, slave, tag, value)) {
      char text[128];
      // snprintf truncates to 128 bytes. The wording is kept as the header documents it.
      std::snprintf(text, sizeof text, "Unable to read form slave#: %d, register: %d", slave, tag.register_address);
      return {false, text};
    }
    return {true, ModbusNumberText(value)};
  } catch (const std::exception& error) {
    return {false, std::string("Failed to read value, Exception: ") + error.what()};
  }
}

}  // namespace telvar::modbus
