#include "drivers/toolkit/serial_ports.h"

#include "platform/serial_port.h"

namespace telvar {

std::string SerialPortDevice(std::string_view name) { return platform::SerialDevicePath(name); }

std::vector<std::string> ListSerialPortNames() { return platform::ListSerialPorts(); }

}  // namespace telvar
