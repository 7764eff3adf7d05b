/*
 * Forwards port naming and listing to the platform layer. It turns stored line codes into platform
 * serial settings by indexing fixed tables only after range checks, so no code is ever used as an
 * index outside its table.
 */
#include "drivers/toolkit/serial_ports.h"

namespace telvar {

std::string SerialPortDevice(std::string_view name) { return platform::SerialDevicePath(name); }

std::vector<std::string> ListSerialPortNames() { return platform::ListSerialPorts(); }

std::string SerialSettingsFromCodes(const SerialLineCodes& codes, platform::SerialSettings* out) {
  // Each table's position matches the code the dialogs store: parity 2 picks kEven, and stop bits
  // 1 picks kOneAndHalf.
  static constexpr platform::Parity kParity[] = {platform::Parity::kNone, platform::Parity::kOdd,
                                                 platform::Parity::kEven, platform::Parity::kMark,
                                                 platform::Parity::kSpace};
  static constexpr platform::StopBits kStopBits[] = {platform::StopBits::kOne, platform::StopBits::kOneAndHalf,
                                                     platform::StopBits::kTwo};
  static constexpr platform::Handshake kHandshake[] = {platform::Handshake::kNone, platform::Handshake::kSoftware,
                                                       platform::Handshake::kHardware, platform::Handshake::kToggle};
  // The checks run in this order and return at the first failure, so codes with baud rate 0 and
  // parity 9 report only the baud rate.
  if (codes.baudrate <= 0) return "baud rate " + std::to_string(codes.baudrate) + " is not possible";
  if (codes.databits < 5 || codes.databits > 8) return "data bits " + std::to_string(codes.databits) + " is not 5 to 8";
  if (codes.parity < 0 || codes.parity > 4) return "parity " + std::to_string(codes.parity) + " is not 0 to 4";
  if (codes.stopbits < 0 || codes.stopbits > 2) return "stop bits " + std::to_string(codes.stopbits) + " is not 0 to 2";
  out->baud_rate = codes.baudrate;
  out->data_bits = codes.databits;
  out->parity = kParity[codes.parity];
  out->stop_bits = kStopBits[codes.stopbits];
  // Handshake is never refused: codes 0 to 3 index the table, and anything else, such as -1 or 4,
  // falls to kKeep.
  out->handshake = codes.handshake >= 0 && codes.handshake <= 3 ? kHandshake[codes.handshake]
                                                                : platform::Handshake::kKeep;
  return {};
}

}  // namespace telvar
