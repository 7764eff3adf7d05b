/*
 * Checks SerialSettingsFromCodes, which turns numeric line codes into a platform::SerialSettings
 * and returns an empty string on success or a reason text when it refuses. The first test walks
 * each parity, stop-bit and handshake code to its enum value and expects baud rate and data bits
 * to be copied unchanged. The second test feeds codes that are out of range and expects the exact
 * reason text, with the output left as it was.
 */
#include "drivers/toolkit/serial_ports.h"

#include <gtest/gtest.h>

namespace telvar {
namespace {

using platform::Handshake;
using platform::Parity;
using platform::StopBits;

TEST(SerialLineCodes, EveryCodeMapsToItsPortSetting) {
  struct Case {
    SerialLineCodes codes;
    Parity parity;
    StopBits stop_bits;
    Handshake handshake;
  };
  // Parity codes 0 to 4 map in order to None, Odd, Even, Mark and Space, and stop-bit codes 0 to 2
  // to One, OneAndHalf and Two; each row uses a different baud rate so a failing row can be told
  // apart.
  const Case cases[] = {
      {{.baudrate = 9600, .databits = 8, .stopbits = 0, .parity = 0, .handshake = 0}, Parity::kNone, StopBits::kOne,
       Handshake::kNone},
      {{.baudrate = 19200, .databits = 7, .stopbits = 1, .parity = 1, .handshake = 1}, Parity::kOdd,
       StopBits::kOneAndHalf, Handshake::kSoftware},
      {{.baudrate = 115200, .databits = 5, .stopbits = 2, .parity = 2, .handshake = 2}, Parity::kEven, StopBits::kTwo,
       Handshake::kHardware},
      {{.baudrate = 300, .databits = 6, .stopbits = 0, .parity = 3, .handshake = 3}, Parity::kMark, StopBits::kOne,
       Handshake::kToggle},
      // Unknown handshake codes, high or negative, keep the port's own flow control.
      {{.baudrate = 1200, .databits = 8, .stopbits = 0, .parity = 4, .handshake = 4}, Parity::kSpace, StopBits::kOne,
       Handshake::kKeep},
      {{.baudrate = 1200, .databits = 8, .stopbits = 0, .parity = 0, .handshake = -1}, Parity::kNone, StopBits::kOne,
       Handshake::kKeep},
  };
  for (const Case& c : cases) {
    platform::SerialSettings out;
    // The streamed baud rate names the row that failed.
    EXPECT_EQ(SerialSettingsFromCodes(c.codes, &out), "") << c.codes.baudrate;
    EXPECT_EQ(out.baud_rate, c.codes.baudrate);
    EXPECT_EQ(out.data_bits, c.codes.databits);
    EXPECT_EQ(out.parity, c.parity) << c.codes.parity;
    EXPECT_EQ(out.stop_bits, c.stop_bits) << c.codes.stopbits;
    EXPECT_EQ(out.handshake, c.handshake) << c.codes.handshake;
  }
}

TEST(SerialLineCodes, ImpossibleCodesAreRefusedWithTheReasonAndChangeNothing) {
  const std::pair<SerialLineCodes, const char*> cases[] = {
      {{.baudrate = 0}, "baud rate 0 is not possible"},
      {{.baudrate = -9600}, "baud rate -9600 is not possible"},
      {{.databits = 4}, "data bits 4 is not 5 to 8"},
      {{.databits = 9}, "data bits 9 is not 5 to 8"},
      {{.parity = 5}, "parity 5 is not 0 to 4"},
      {{.parity = -1}, "parity -1 is not 0 to 4"},
      {{.stopbits = 3}, "stop bits 3 is not 0 to 2"},
      {{.stopbits = -1}, "stop bits -1 is not 0 to 2"},
  };
  for (const auto& [codes, reason] : cases) {
    platform::SerialSettings out;
    // 4711 marks the output before the call, so a refused call that wrote to it anyway shows up as
    // a changed baud rate.
    out.baud_rate = 4711;
    EXPECT_EQ(SerialSettingsFromCodes(codes, &out), reason);
    EXPECT_EQ(out.baud_rate, 4711) << reason;
  }
}

}  // namespace
}  // namespace telvar
