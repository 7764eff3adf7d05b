#pragma once
// Serial ports: termios on a device path, always in full raw mode (cfmakeraw),
// because any cooked processing would corrupt binary frames.
//
// Contract: a SerialPort is a ByteStream used by one thread at a time. Opening
// takes the port for this process alone (an advisory lock plus TIOCEXCL), so
// a second open of the same device fails instead of interleaving bytes.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_stream.h"

struct termios;

namespace telvar::platform {

// The device path of a configured port name: "COMn" is /dev/ttyS<n-1>, a name
// beginning with "/" is already a path, any other name gets "/dev/" in front.
std::string SerialDevicePath(std::string_view name);

// Serial ports of this machine: the tty devices of /sys/class/tty that have a
// `device` link (real hardware, not virtual consoles), as names like "ttyS0",
// "ttyUSB0", sorted.
std::vector<std::string> ListSerialPorts();

enum class Parity { kNone, kOdd, kEven, kMark, kSpace };
enum class StopBits { kOne, kOneAndHalf, kTwo };
enum class Handshake {
  kNone,      // no flow control; RTS held on
  kSoftware,  // XON/XOFF both ways
  kHardware,  // RTS/CTS
  kToggle,    // RTS raised while sending (RS-485 mode where the driver has it)
  kKeep,      // flow control left as the port had it
};

struct SerialSettings {
  int baud_rate = 9600;  // bits per second; any rate the device accepts
  int data_bits = 8;     // 5 to 8
  Parity parity = Parity::kNone;
  // termios knows one or two stop bits; one and a half is sent as two, which
  // every receiver set to one and a half accepts.
  StopBits stop_bits = StopBits::kOne;
  Handshake handshake = Handshake::kNone;
};

// Puts raw mode and the settings into terminal attributes (speed aside);
// true when the handshake asks for RTS toggling, which needs an ioctl.
bool SetLineSettings(const SerialSettings& settings, ::termios* attributes);

class SerialPort final : public FdStream {
 public:
  // Opens an existing terminal device for reading and writing, sets raw mode
  // and the settings, raises DTR and RTS. On failure returns null and puts a
  // reason into *error ("/dev/ttyS9: No such file or directory").
  static std::unique_ptr<SerialPort> Open(const std::string& device_path, const SerialSettings& settings,
                                          std::string* error);

  // Applies new line settings; false with LastError() on failure.
  bool Apply(const SerialSettings& settings);
  // Drops input not yet read and output not yet sent (tcflush both ways).
  void DiscardInput() override;
  const std::string& DevicePath() const { return path_; }

 private:
  SerialPort(int fd, std::string path) : FdStream(fd), path_(std::move(path)) {}
  std::string path_;
};

}  // namespace telvar::platform
