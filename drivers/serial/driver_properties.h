#pragma once
// The serial driver's document (identity "qx_serial"): the link settings,
// the mode, and the driver script. Pure code on texts; any thread.
#include <string>
#include <string_view>

#include "drivers/serial/serial_data_link.h"

namespace telvar::serial {

inline constexpr std::string_view kDriverIdentity = "qx_serial";

struct DriverProperties {
  LinkSettings link;              // host, tcpport, com, line settings, echo, start and end characters
  bool commandprotocol = false;   // command mode: the device answers on request only
  double interval = 60.0 / 86400; // polling interval of command mode, in days
  bool monitors = true;           // monitor mode: receive alarms
  bool recipients = true;         // recipient mode: send alarms
  bool recipientreplies = false;  // recipients can reply
  bool script_enable = false;
  std::string script;
};

// Reads a driver document. A text that is not a document, or one for another
// driver, gives the defaults (tcpport then 0). A tcpport that is not a number
// reads as 23; a missing or non-numeric interval reads as 0.
DriverProperties ReadDriverProperties(std::string_view document);

// The driver document of `properties`; ReadDriverProperties gives them back.
std::string DriverDocument(const DriverProperties& properties);

}  // namespace telvar::serial
