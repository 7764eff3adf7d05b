/*
 * Checks serial port support: configured names to device paths, port listing, SerialSettings to
 * termios flags, and open, read, write and discard on a pseudo-terminal's slave side while its
 * master plays the device. SetLineSettings is tested on a bare termios, so flags a pty ignores are
 * still checked.
 */
#include "platform/serial_port.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "testing/pty_pair.h"
#include "testing/temp_dir.h"

namespace telvar::platform {
namespace {

using namespace std::chrono_literals;

// COMn in any letter case maps to /dev/ttyS(n-1), e.g. com12 to ttyS11. COM0, COMx and COM have no
// number from 1 up and only get /dev/ in front, like any bare name; absolute paths pass unchanged.
TEST(SerialDevicePath, MapsConfiguredNames) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},       {"com12", "/dev/ttyS11"},     {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"ttyUSB1", "/dev/ttyUSB1"},  {"COM0", "/dev/COM0"},        {"COMx", "/dev/COMx"},
      {"COM", "/dev/COM"},          {"/tmp/x", "/tmp/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(SerialDevicePath(c.name), c.path) << c.name;
}

// Runs on the machine's own ports, so only properties are checked: sorted order, a device entry
// under /sys/class/tty for each, and no virtual console.
TEST(ListSerialPorts, ListsOnlyDevicesWithHardwareSorted) {
  auto ports = ListSerialPorts();
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
  for (const auto& name : ports) EXPECT_TRUE(std::filesystem::exists("/sys/class/tty/" + name + "/device")) << name;
  for (const auto& name : ports) EXPECT_NE(name, "tty") << "virtual console listed";
}

::termios AttributesOf(const SerialPort& port) {
  ::termios t{};
  // fd() is reached through a non-const reference, hence the cast.
  EXPECT_EQ(::tcgetattr(const_cast<SerialPort&>(port).fd(), &t), 0);
  return t;
}

TEST(SerialPort, MapsLineSettingsToTerminalAttributes) {
  // Mark and space parity both use CMSPAR, so all three flags are compared together: mark sets
  // PARENB, PARODD and CMSPAR, and space sets PARENB and CMSPAR.
  constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;
  struct Case {
    SerialSettings settings;
    tcflag_t size, parity, stop, crtscts, ixon;
  } cases[] = {
      {{9600, 8, Parity::kNone, StopBits::kOne, Handshake::kNone}, CS8, 0, 0, 0, 0},
      {{9600, 7, Parity::kEven, StopBits::kTwo, Handshake::kHardware}, CS7, PARENB, CSTOPB, CRTSCTS, 0},
      {{9600, 5, Parity::kOdd, StopBits::kOneAndHalf, Handshake::kSoftware}, CS5, PARENB | PARODD, CSTOPB, 0,
       IXON | IXOFF},
      {{9600, 6, Parity::kMark, StopBits::kOne, Handshake::kToggle}, CS6, kParityBits, 0, 0, 0},
      {{9600, 8, Parity::kSpace, StopBits::kOne, Handshake::kNone}, CS8, PARENB | CMSPAR, 0, 0, 0},
  };
  // Each case starts from cooked terminal flags, so the checks below also prove raw mode was set.
  for (const Case& c : cases) {
    ::termios t{};
    t.c_lflag = ICANON | ECHO | ISIG;
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST;
    bool toggle = SetLineSettings(c.settings, &t);
    // Only the toggle handshake makes SetLineSettings return true, and it sets neither CRTSCTS nor
    // IXON. One and a half stop bits become CSTOPB, since termios offers only one or two.
    EXPECT_EQ(toggle, c.settings.handshake == Handshake::kToggle);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & kParityBits, c.parity);
    EXPECT_EQ(t.c_cflag & CSTOPB, c.stop);
    EXPECT_EQ(t.c_cflag & CRTSCTS, c.crtscts);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.ixon);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));  // raw
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_iflag & ICRNL);
  }
  // Keep leaves flow control as the port had it.
  ::termios t{};
  t.c_iflag = IXON | IXOFF;
  t.c_cflag = CRTSCTS;
  SetLineSettings({9600, 8, Parity::kNone, StopBits::kOne, Handshake::kKeep}, &t);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
}

TEST(SerialPort, SetsTheDevice) {
  // A pty keeps 8 data bits without parity whatever it is told; speed, stop
  // bits, flow control and raw mode reach it.
  testing::PtyPair pty;
  std::string error;
  // Two stop bits and hardware flow control are asked for because the pty keeps them, so the
  // checks below can see them.
  auto port = SerialPort::Open(pty.SlavePath(), {19200, 8, Parity::kNone, StopBits::kTwo, Handshake::kHardware}, &error);
  ASSERT_TRUE(port) << error;
  ::termios t = AttributesOf(*port);
  EXPECT_EQ(::cfgetospeed(&t), B19200);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));

  ASSERT_TRUE(port->Apply({115200, 8, Parity::kNone, StopBits::kOne, Handshake::kSoftware})) << port->LastError();
  t = AttributesOf(*port);
  EXPECT_EQ(::cfgetospeed(&t), B115200);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
  // A rate without a constant of its own still opens.
  EXPECT_TRUE(port->Apply({14400, 8})) << port->LastError();
}

TEST(SerialPort, RefusesBadDevicesSettingsAndASecondOpen) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "plain") << "x";
  testing::PtyPair pty;
  std::string error;

  // Errors carry the system's own message, so a missing device shows 'No such file'.
  EXPECT_FALSE(SerialPort::Open((dir.path() / "missing").string(), {}, &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(SerialPort::Open((dir.path() / "plain").string(), {}, &error));
  EXPECT_NE(error.find("not a serial device"), std::string::npos) << error;
  // Four data bits are refused, with the count named in the message.
  EXPECT_FALSE(SerialPort::Open(pty.SlavePath(), {9600, 4}, &error));
  EXPECT_NE(error.find("data bits 4"), std::string::npos) << error;

  auto first = SerialPort::Open(pty.SlavePath(), {}, &error);
  ASSERT_TRUE(first) << error;
  // A second open of a port that is held fails with 'in use' and succeeds again once the first is
  // released.
  EXPECT_FALSE(SerialPort::Open(pty.SlavePath(), {}, &error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  first.reset();
  EXPECT_TRUE(SerialPort::Open(pty.SlavePath(), {}, &error)) << error;
}

// Waits until the port has input, so a discard is sure to see what was sent.
bool InputArrives(SerialPort& port) {
  pollfd entry{port.fd(), POLLIN, 0};
  return ::poll(&entry, 1, 5000) == 1;
}

TEST(SerialPort, ReadsWithFirstAndBetweenByteDeadlinesAndDiscards) {
  testing::PtyPair pty;
  std::string error;
  auto port = SerialPort::Open(pty.SlavePath(), {}, &error);
  ASSERT_TRUE(port) << error;
  char buffer[16];

  // With nothing sent, a read with both deadlines at zero and one with a 20 ms first-byte wait
  // both end in kTimedOut.
  EXPECT_EQ(port->Read(buffer, 0ms, 0ms).status, StreamStatus::kTimedOut);
  EXPECT_EQ(port->Read(buffer, 20ms, 0ms).status, StreamStatus::kTimedOut);

  // Fewer bytes than the buffer holds: the read ends on the between-byte
  // deadline, long before the first-byte one.
  ASSERT_TRUE(pty.Master().WriteAll("OK\r\n", 1s).ok());
  auto started = std::chrono::steady_clock::now();
  StreamResult got = port->Read(buffer, 20s, 50ms);
  // The 10 s bound is half the 20 s first-byte deadline; staying under it shows the read ended on
  // the 50 ms gap after the fourth byte.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_EQ(got.status, StreamStatus::kOk);
  EXPECT_EQ(std::string(buffer, got.count), "OK\r\n");

  ASSERT_TRUE(port->WriteAll("at\r", 1s).ok());
  // The master gets 'at\r' unchanged, so raw mode adds no line-ending translation.
  got = pty.Master().Read(buffer, 5s, 50ms);
  EXPECT_EQ(std::string(buffer, got.count), "at\r");

  ASSERT_TRUE(pty.Master().WriteAll("stale", 1s).ok());
  ASSERT_TRUE(InputArrives(*port));
  // DiscardInput drops the bytes already waiting, so an immediate read finds nothing.
  port->DiscardInput();
  EXPECT_EQ(port->Read(buffer, 0ms, 0ms).status, StreamStatus::kTimedOut);

  port->Close();
  // After Close, reads and writes report kClosed rather than an error or a time-out.
  EXPECT_EQ(port->Read(buffer, 0ms, 0ms).status, StreamStatus::kClosed);
  EXPECT_EQ(port->WriteAll("x", 1s).status, StreamStatus::kClosed);
}

}  // namespace
}  // namespace telvar::platform
