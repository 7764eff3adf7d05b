#pragma once
// What the serial driver's dialogs compute apart from their widgets: the
// choices of the start and end character lists, the connection a driver
// document describes, the driver's summary and capability bits, and the
// check of a listen address. Pure functions; any thread.
#include <string>
#include <string_view>
#include <vector>

#include "drivers/serial/driver_properties.h"
#include "drivers/serial/serial_documents.h"
#include "platform/tcp_stream.h"

namespace telvar::serial {

// One entry of a character list: the stored value and what the user sees.
struct CharacterChoice {
  int value;
  std::string label;  // "None", "CR (0x0D)", "Blank (0x20)"
};

// Start of a line: none (-1), a control character 0x00 to 0x1F, or the blank.
const std::vector<CharacterChoice>& StartCharacterChoices();
// End of a line: a control character 0x00 to 0x1F, or the blank.
const std::vector<CharacterChoice>& EndCharacterChoices();
// The label of a stored character that no list offers (a document written by
// hand): its value in hexadecimal, so the dialog can keep it.
std::string OtherCharacterLabel(int value);

enum class SerialConnection { kSerialPort, kTcpClient, kTcpServer };
// A port name means the serial port; without one a host means the TCP client
// and neither means the TCP server.
SerialConnection ConnectionOf(const LinkSettings& link);

// "Port: %s,%d", "TCP-client, host: %s, port: %d" or "TCP-server, port: %d".
std::string DriverSummary(const DriverProperties& properties);

// The driver's capability bits for the editor: 1 with monitor mode, 8 in
// command mode (one monitor at most) or 4 in event mode, 16 with recipient
// mode.
int DriverCapabilities(const DriverProperties& properties);

// Ports a TCP link can use: the connect of the link refuses any other.
using platform::kFirstTcpPort;
using platform::kLastTcpPort;
inline constexpr int kFirstInterval = 1, kLastInterval = 3600;  // seconds

// A listen address the server accepts: empty (all local addresses) or a
// dotted IPv4 address.
bool IsListenAddress(std::string_view text);

// "Filter:" and the filter text: the summary of a monitor, a tag and a
// recipient of this driver, whose filter is what tells them apart.
std::string FilterSummary(const TFilterList& filter);

}  // namespace telvar::serial
