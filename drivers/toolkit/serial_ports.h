#pragma once
// Serial port names of the driver dialogs and link settings.
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_port.h"

namespace telvar {

// The device path of a configured port name: "COM1" is /dev/ttyS0, a name
// starting with "/" is a path, any other name ("ttyUSB0") is under /dev/.
std::string SerialPortDevice(std::string_view name);

// The serial ports of this machine for the port lists of the dialogs, as
// names that SerialPortDevice accepts ("ttyS0", "ttyUSB0").
std::vector<std::string> ListSerialPortNames();

// The line codes that every driver document stores for its serial port, as
// the dialogs write them (each list's item index).
struct SerialLineCodes {
  int baudrate = 9600;  // bits per second
  int databits = 8;     // 5 to 8
  int stopbits = 0;     // 0 one, 1 one and a half, 2 two
  int parity = 0;       // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int handshake = 0;    // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 RTS toggle; any other keeps the port's
};

// The one translation of a document's line codes into port settings, shared
// by every driver so that they agree on what a code means. Returns an empty
// text and fills *out when the codes are possible; otherwise the reason
// ("parity 7 is not 0 to 4") and *out is left alone. A wrong parity or stop
// bit code is refused rather than guessed: a port opened with other framing
// than the device's reads only garbage. An unknown handshake code keeps the
// port's own flow control, as documents of older dialogs expect.
std::string SerialSettingsFromCodes(const SerialLineCodes& codes, platform::SerialSettings* out);

}  // namespace telvar
