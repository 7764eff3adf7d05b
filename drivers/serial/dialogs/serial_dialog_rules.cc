/*
 * Builds, apart from any widget, what the serial driver's dialogs show and write back. It makes
 * the start and end character lists, each built once and shared, and labels for stored characters
 * that the lists lack. It also works out which connection a link describes, which DriverSummary
 * reuses, along with the capability bits and the listen-address check.
 */
#include "drivers/serial/dialogs/serial_dialog_rules.h"

#include <arpa/inet.h>

#include <cstdio>

namespace telvar::serial {
namespace {

constexpr const char* kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                           "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                           "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                           "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

std::string Hex(int value) {
  char text[16];
  // Only the low byte is printed, as two uppercase hex digits: 13 gives "0x0D" and 32 gives
  // "0x20".
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value) & 0xFFu);
  return text;
}

// For the 32 control entries the index equals the value, so a list holds 34 entries with None and
// 33 without, with Blank always last.
std::vector<CharacterChoice> Characters(bool with_none) {
  std::vector<CharacterChoice> choices;
  if (with_none) choices.push_back({-1, "None"});
  for (int value = 0; value < 32; ++value)
    choices.push_back({value, std::string(kControlNames[value]) + " (" + Hex(value) + ")"});
  choices.push_back({32, "Blank (" + Hex(32) + ")"});
  return choices;
}

}  // namespace

const std::vector<CharacterChoice>& StartCharacterChoices() {
  // Built on the first call and then shared by reference with every caller; the None entry (-1)
  // comes first.
  static const std::vector<CharacterChoice> choices = Characters(true);
  return choices;
}

const std::vector<CharacterChoice>& EndCharacterChoices() {
  static const std::vector<CharacterChoice> choices = Characters(false);
  return choices;
}

std::string OtherCharacterLabel(int value) {
  // Values outside 0 to 255 are shown in decimal, because Hex keeps only the low byte: 300 gives
  // "300" rather than "0x2C", while 127 gives "0x7F".
  if (value < 0 || value > 255) return std::to_string(value);
  return Hex(value);
}

SerialConnection ConnectionOf(const LinkSettings& link) {
  // A port name wins even when a host is also set.
  if (!link.com.empty()) return SerialConnection::kSerialPort;
  return link.host.empty() ? SerialConnection::kTcpServer : SerialConnection::kTcpClient;
}

std::string DriverSummary(const DriverProperties& properties) {
  const LinkSettings& link = properties.link;
  switch (ConnectionOf(link)) {
    case SerialConnection::kSerialPort: return "Port: " + link.com + "," + std::to_string(link.baudrate);
    case SerialConnection::kTcpClient:
      return "TCP-client, host: " + link.host + ", port: " + std::to_string(link.tcpport);
    case SerialConnection::kTcpServer: break;
  }
  return "TCP-server, port: " + std::to_string(link.tcpport);
}

int DriverCapabilities(const DriverProperties& properties) {
  // Command mode sets 8 and event mode sets 4, never both. For example, command mode with monitors
  // gives 8|1 = 9, and event mode with monitors and recipients gives 4|1|16 = 21.
  int bits = properties.commandprotocol ? 8 : 4;
  if (properties.monitors) bits |= 1;
  if (properties.recipients) bits |= 16;
  return bits;
}

// The same parse as the server's listener makes of it (platform/tcp_stream.cc).
bool IsListenAddress(std::string_view text) {
  if (text.empty()) return true;
  in_addr address{};
  return ::inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

std::string FilterSummary(const TFilterList& filter) { return "Filter:" + filter.Text(); }

}  // namespace telvar::serial
