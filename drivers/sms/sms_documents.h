#pragma once
// The property documents of the SMS driver ("qx_sms"): the driver, monitor,
// monitor tag and recipient records, how they are read and how they are
// written. The editor's dialogs write them; the driver reads them.
//
// Reading follows the toolkit's rule: a text without "<?xml", or a document
// of another driver, leaves the defaults; inside a document a missing text
// attribute reads as empty, a missing whole number keeps its default and a
// missing real number reads as 0. Readers never throw.
//
// Plain values; any thread.
#include <string>
#include <string_view>

#include "drivers/sms/sms_link.h"
#include "drivers/toolkit/filter_list.h"

namespace telvar::sms {

inline constexpr char kSmsDriverIdentity[] = "qx_sms";

// Recipient flags: what a recipient wants to receive.
inline constexpr int kRecipientAlways = 2;
inline constexpr int kRecipientHints = 4;
inline constexpr int kRecipientHeartbeat = 8;
inline constexpr int kRecipientActionTaken = 16;
inline constexpr int kRecipientSolved = 32;
inline constexpr int kRecipientCancelled = 64;
inline constexpr int kRecipientRejected = 128;

struct DriverProperties {
  std::string host;  // gateway, used when line.com is empty
  int tcpport = 0;
  SmsLineSettings line;
  std::string provider;               // service centre number; empty keeps the SIM's
  double interval = 30.0 / 86400.0;   // polling interval in days
  bool script_enable = false;         // master switch of all scripting of the driver
  std::string script;                 // driver-wide script source
};

struct MonitorTagProperties {
  int type = 1;
  int category = 2;
  bool single = false;
  TFilterList filter;
  TFilterList solve_filter;
  std::string forward;
  std::string reply;
};

struct MonitorProperties {
  std::string phone;
  bool script_enable = false;
  std::string script;  // body of the pre-process (transform) function
};

struct RecipientProperties {
  int flags = 254;
  std::string phone;
  bool fixedtext = false;
  std::string heartbeat;
  std::string alarmtext;
  std::string solvetext;
  bool format_script_enable = false;
  std::string format_script;
  bool reply_script_enable = false;
  std::string reply_script;
};

// The form in which phones are compared: a phone longer than 9 characters
// that begins with "0" or "+" keeps its last 9 characters, so a national
// "0171..." and an international "+49171..." of the same line agree.
std::string ShortPhone(std::string_view phone);

DriverProperties ReadDriverDocument(std::string_view text);
MonitorProperties ReadMonitorDocument(std::string_view text);
MonitorTagProperties ReadTagDocument(std::string_view text);
RecipientProperties ReadRecipientDocument(std::string_view text);

std::string WriteDriverDocument(const DriverProperties& properties);
std::string WriteMonitorDocument(const MonitorProperties& properties);
std::string WriteTagDocument(const MonitorTagProperties& properties);
std::string WriteRecipientDocument(const RecipientProperties& properties);

}  // namespace telvar::sms
