/*
 * Opens and configures serial devices through termios. Open checks the settings, opens the device
 * without letting it become the controlling terminal, takes an exclusive lock, then calls Apply
 * and raises DTR and RTS. Apply builds the raw attributes with SetLineSettings, writes them, and
 * then sets any rate that has no Bnnn constant through termios2 and turns on RS-485 mode for the
 * toggle handshake. SerialDevicePath and ListSerialPorts map configured names to device paths and
 * list the hardware ports.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace telvar::platform {

// Sets a rate that has no Bnnn constant (termios2 lives in its own file:
// its kernel header cannot share a file with <termios.h>).
bool SetCustomBaudRate(int fd, int rate);

// Examples: "com3" gives "/dev/ttyS2"; "COM0" or "COM1a" fails the number check and gives
// "/dev/COM0" or "/dev/COM1a"; "ttyUSB0" gives "/dev/ttyUSB0".
std::string SerialDevicePath(std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  if (name.size() > 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(name[2])) == 'M') {
    int number = 0;
    auto digits = name.substr(3);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error == std::errc() && end == digits.data() + digits.size() && number >= 1)
      return "/dev/ttyS" + std::to_string(number - 1);
  }
  return "/dev/" + std::string(name);
}

// Errors are kept in error codes: a missing /sys/class/tty gives an empty list, and an entry whose
// device link cannot be checked is left out.
std::vector<std::string> ListSerialPorts() {
  std::vector<std::string> ports;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", error)) {
    std::error_code link_error;
    if (std::filesystem::exists(entry.path() / "device", link_error))
      ports.push_back(entry.path().filename().string());
  }
  std::sort(ports.begin(), ports.end());
  return ports;
}

namespace {

// B0 here means no constant exists for the rate; Apply then sets it through termios2.
speed_t StandardSpeed(int rate) {
  switch (rate) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return B0;
  }
}

// Only the rate's sign and the data bit count are checked; whether the device takes the rate is
// learned when it is set.
std::string CheckSettings(const SerialSettings& s) {
  if (s.baud_rate <= 0) return "unsupported baud rate " + std::to_string(s.baud_rate);
  if (s.data_bits < 5 || s.data_bits > 8) return "unsupported number of data bits " + std::to_string(s.data_bits);
  return {};
}

}  // namespace

bool SetLineSettings(const SerialSettings& settings, ::termios* attributes) {
  ::termios& t = *attributes;
  // cfmakeraw clears IXON, so the port's flow control bits are saved first and put back; only
  // kKeep leaves them, since every other handshake overwrites them below.
  const tcflag_t old_ixon = t.c_iflag & (IXON | IXOFF), old_crtscts = t.c_cflag & CRTSCTS;
  ::cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_iflag |= old_ixon;
  t.c_cflag |= CLOCAL | CREAD;  // ignore carrier detect: a modem line must not block reads
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= old_crtscts;
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // Out-of-range data bits fall back to CS8; Open and Apply reject them before this point.
  t.c_cflag |= settings.data_bits >= 5 && settings.data_bits <= 8 ? kSizes[settings.data_bits - 5] : CS8;
  switch (settings.parity) {
    case Parity::kNone: break;
    case Parity::kOdd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::kEven: t.c_cflag |= PARENB; break;
    case Parity::kMark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::kSpace: t.c_cflag |= PARENB | CMSPAR; break;
  }
  if (settings.stop_bits != StopBits::kOne) t.c_cflag |= CSTOPB;
  switch (settings.handshake) {
    case Handshake::kNone:
      t.c_iflag &= ~(IXON | IXOFF);
      t.c_cflag &= ~CRTSCTS;
      break;
    case Handshake::kSoftware:
      t.c_iflag |= IXON | IXOFF;
      t.c_cflag &= ~CRTSCTS;
      break;
    case Handshake::kHardware:
      t.c_iflag &= ~(IXON | IXOFF);
      t.c_cflag |= CRTSCTS;
      break;
    case Handshake::kToggle:
      t.c_iflag &= ~(IXON | IXOFF);
      t.c_cflag &= ~CRTSCTS;
      break;
    case Handshake::kKeep:
      break;
  }
  // With O_NONBLOCK, VMIN 1 makes an empty read EAGAIN, so a read of 0
  // bytes keeps meaning "hung up".
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return settings.handshake == Handshake::kToggle;
}

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& device_path, const SerialSettings& settings,
                                             std::string* error) {
  if (std::string problem = CheckSettings(settings); !problem.empty()) {
    *error = device_path + ": " + problem;
    return nullptr;
  }
  // O_NONBLOCK keeps a port with no carrier from blocking the open, and O_NOCTTY keeps the port
  // from becoming the process's controlling terminal.
  int fd = ::open(device_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = device_path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    *error = device_path + ": not a serial device";
    return nullptr;
  }
  // Not shared: the lock keeps out other processes (also those running as
  // root, which TIOCEXCL does not stop); TIOCEXCL keeps out plain opens.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before close can change it.
    int lock_error = errno;
    ::close(fd);
    *error = device_path + ": " + (lock_error == EWOULDBLOCK ? std::string("in use by another program")
                                                             : std::string(std::strerror(lock_error)));
    return nullptr;
  }
  ::ioctl(fd, TIOCEXCL);
  std::unique_ptr<SerialPort> port(new SerialPort(fd, device_path));
  // Apply also validates and writes the full settings; on failure the error is prefixed with the
  // device path like the other failures.
  if (!port->Apply(settings)) {
    *error = device_path + ": " + port->LastError();
    return nullptr;
  }
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &lines);  // pseudo-terminals have no modem lines; that is fine
  return port;
}

bool SerialPort::Apply(const SerialSettings& settings) {
  if (std::string problem = CheckSettings(settings); !problem.empty()) {
    last_error_ = problem;
    return false;
  }
  ::termios t{};
  if (::tcgetattr(fd(), &t) != 0) {
    SetError("tcgetattr", errno);
    return false;
  }
  const bool toggle = SetLineSettings(settings, &t);
  speed_t speed = StandardSpeed(settings.baud_rate);
  // The rate goes into the attributes only when a Bnnn constant exists; for example 250000 gives
  // B0 and is set after tcsetattr.
  if (speed != B0) ::cfsetspeed(&t, speed);
  if (::tcsetattr(fd(), TCSANOW, &t) != 0) {
    SetError("tcsetattr", errno);
    return false;
  }
  // This comes after tcsetattr because SetCustomBaudRate reads the attributes just written and
  // changes only their speed; a later tcsetattr would put the speed back.
  if (speed == B0 && !SetCustomBaudRate(fd(), settings.baud_rate)) {
    last_error_ = "unsupported baud rate " + std::to_string(settings.baud_rate);
    return false;
  }
  if (toggle) {
    // RTS raised only while sending. Drivers without RS-485 support refuse
    // the request; the line then keeps RTS on, as with no handshake.
    serial_rs485 rs485{};
    rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    ::ioctl(fd(), TIOCSRS485, &rs485);
  }
  return true;
}

void SerialPort::DiscardInput() {
  // Does nothing on a closed port.
  if (IsOpen()) ::tcflush(fd(), TCIOFLUSH);
}

}  // namespace telvar::platform
