#pragma once
// Serial port names of the driver dialogs and link settings.
#include <string>
#include <string_view>
#include <vector>

namespace telvar {

// The device path of a configured port name: "COM1" is /dev/ttyS0, a name
// starting with "/" is a path, any other name ("ttyUSB0") is under /dev/.
std::string SerialPortDevice(std::string_view name);

// The serial ports of this machine for the port lists of the dialogs, as
// names that SerialPortDevice accepts ("ttyS0", "ttyUSB0").
std::vector<std::string> ListSerialPortNames();

}  // namespace telvar
