#pragma once
// The monitor, monitor tag and recipient documents of the serial driver
// ("qx_serial"). The editor's dialogs write them; the driver reads them.
//
// Reading follows the toolkit's rule: a text without "<?xml", or a document
// of another driver, leaves the defaults; a missing text reads as empty, a
// missing or non-numeric whole number keeps its default. Readers never throw.
// Plain values; any thread.
#include <string>
#include <string_view>

#include "core/message.h"
#include "drivers/toolkit/filter_list.h"

namespace telvar::serial {

// The common part of monitors and recipients: the channel filter decides
// which incoming lines belong to the channel.
struct MonitorProperties {
  TFilterList filter;
  bool script_enable = false;
  std::string script;  // body of the pre-process (transform) function
};

struct MonitorTagProperties {
  int type = 1;
  int category = 2;
  bool single = true;  // a non-numeric attribute reads as single too
  std::string command; // what command mode sends to the device for this tag
  TFilterList filter;
  TFilterList solve_filter;
  std::string forward;
  std::string reply;
};

struct RecipientProperties {
  TFilterList filter;
  int flags = 254;
  bool fixedtext = false;
  std::string heartbeat;
  std::string alarmtext;
  std::string actiontext;
  std::string solvetext;
  bool format_script_enable = false;
  std::string format_script;
  bool reply_script_enable = false;
  std::string reply_script;
};

MonitorProperties ReadMonitorDocument(std::string_view text);
MonitorTagProperties ReadTagDocument(std::string_view text);
RecipientProperties ReadRecipientDocument(std::string_view text);

// Free texts and filter texts are escaped, scripts go into CDATA sections;
// the readers above give the same values back.
std::string WriteMonitorDocument(const MonitorProperties& properties);
std::string WriteTagDocument(const MonitorTagProperties& properties);
std::string WriteRecipientDocument(const RecipientProperties& properties);

// The text written to the device for `message` (eventtime, sequencenumber,
// type, category, status, originname, eventtext, reviser) before the format
// script: the heartbeat text for type 4; with fixed texts the alarm text for a
// new, rejected or dispatched alarm, the action text for action taken, and the
// solve text for solved or cancelled when `actuator_value` is 1 or less (the
// recipient's last open message); otherwise the date and the message
// sentence. Empty: nothing to write.
std::string OutgoingText(const RecipientProperties& recipient, int actuator_value, const TTelvarMessage& message);

}  // namespace telvar::serial
