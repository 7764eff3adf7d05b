/*
 * Turns the serial driver's monitor, monitor tag and recipient documents into property structs and
 * back, and picks the text sent to a device for a message. Each reader loads a TPropertyDocument
 * and fills only the fields it finds, keeping the struct's defaults when the text does not load or
 * belongs to another driver. The writers build the XML by concatenation around one shared root
 * start tag. Free texts go in as escaped elements and scripts as enable-flagged CDATA elements, so
 * the readers get the same values back.
 */
#include "drivers/serial/serial_documents.h"

#include "drivers/serial/driver_properties.h"
#include "drivers/toolkit/message_text.h"
#include "drivers/toolkit/property_document.h"

namespace telvar::serial {
namespace {

// Both checks must pass; on false the caller returns its default-constructed struct, so nothing
// from a foreign document is read.
bool LoadOwn(TPropertyDocument& document, std::string_view text) {
  return document.Load(text) && document.IsForDriver(kDriverIdentity);
}

// Any whole number above zero reads as set and zero or below as clear, so "2" is set and "-1" is
// clear; `default_value` decides only when the attribute gives no number.
bool Flag(const TPropertyDocument& document, std::string_view tag, std::string_view name, int default_value) {
  return document.WholeAttribute(tag, name, default_value) > 0;
}

// The enable flag is written as "1" or "0", which Flag reads back as set or clear. The body goes
// in unescaped as a CDATA section, so script characters such as < and & keep their form.
std::string ScriptElement(std::string_view name, bool enable, std::string_view body) {
  std::string out = "<" + std::string(name) + " enable=\"" + (enable ? "1" : "0") + "\">";
  out += CDataSection(body);
  out += "</" + std::string(name) + ">\n";
  return out;
}

std::string TextElement(std::string_view name, std::string_view text) {
  return "<" + std::string(name) + ">" + EscapeXmlText(text) + "</" + std::string(name) + ">";
}

// The root start tag is left open so that each writer can append its own attributes before closing
// it with ">".
std::string Head() { return "<properties driver=\"" + std::string(kDriverIdentity) + "\""; }

}  // namespace

MonitorProperties ReadMonitorDocument(std::string_view text) {
  MonitorProperties p;
  TPropertyDocument d;
  if (!LoadOwn(d, text)) return p;
  p.filter.SetText(d.Text("filter"));
  p.script_enable = Flag(d, "script", "enable", 0);
  p.script = d.Script("script");
  return p;
}

MonitorTagProperties ReadTagDocument(std::string_view text) {
  MonitorTagProperties p;
  TPropertyDocument d;
  if (!LoadOwn(d, text)) return p;
  // The empty tag name reads the attributes that WriteTagDocument puts on the root element; the
  // current field value is the fallback.
  p.type = d.WholeAttribute("", "type", p.type);
  p.category = d.WholeAttribute("", "category", p.category);
  // The default of 1 means that a document without the attribute reads as single.
  p.single = Flag(d, "", "single", 1);
  p.command = d.Text("command");
  p.filter.SetText(d.Text("filter"));
  p.solve_filter.SetText(d.Text("solvefilter"));
  p.forward = d.Text("forward");
  p.reply = d.Text("reply");
  return p;
}

RecipientProperties ReadRecipientDocument(std::string_view text) {
  RecipientProperties p;
  TPropertyDocument d;
  if (!LoadOwn(d, text)) return p;
  p.flags = d.WholeAttribute("", "flags", p.flags);
  p.fixedtext = Flag(d, "", "fixedtext", 0);
  p.filter.SetText(d.Text("filter"));
  p.heartbeat = d.Text("heartbeat");
  p.alarmtext = d.Text("alarmtext");
  p.actiontext = d.Text("actiontext");
  p.solvetext = d.Text("solvetext");
  p.format_script_enable = Flag(d, "formatscript", "enable", 0);
  p.format_script = d.Script("formatscript");
  p.reply_script_enable = Flag(d, "replyscript", "enable", 0);
  p.reply_script = d.Script("replyscript");
  return p;
}

std::string WriteMonitorDocument(const MonitorProperties& p) {
  std::string out = "<?xml version=\"1.0\"?>" + Head() + ">\n";
  out += ScriptElement("script", p.script_enable, p.script);
  out += TextElement("filter", p.filter.Text());
  out += "</properties>";
  return out;
}

std::string WriteTagDocument(const MonitorTagProperties& p) {
  std::string out = "<?xml version=\"1.0\"?>\n" + Head();
  out += " type=\"" + std::to_string(p.type) + "\" category=\"" + std::to_string(p.category) + "\" single=\"" +
         (p.single ? "1" : "0") + "\">";
  out += TextElement("command", p.command);
  out += TextElement("filter", p.filter.Text());
  out += TextElement("solvefilter", p.solve_filter.Text());
  out += TextElement("forward", p.forward);
  out += TextElement("reply", p.reply);
  out += "</properties>\n";
  return out;
}

std::string WriteRecipientDocument(const RecipientProperties& p) {
  std::string out = "<?xml version=\"1.0\"?>" + Head();
  out += " flags=\"" + std::to_string(p.flags) + "\" fixedtext=\"" + (p.fixedtext ? "1" : "0") + "\">\n";
  out += TextElement("filter", p.filter.Text());
  out += TextElement("heartbeat", p.heartbeat);
  out += TextElement("alarmtext", p.alarmtext);
  out += TextElement("actiontext", p.actiontext);
  out += TextElement("solvetext", p.solvetext);
  out += ScriptElement("formatscript", p.format_script_enable, p.format_script);
  out += ScriptElement("replyscript", p.reply_script_enable, p.reply_script);
  out += "</properties>";
  return out;
}

// A heartbeat type returns the heartbeat text even when fixed texts are off. Otherwise, without
// fixed texts, every message becomes a time prefix plus its sentence. Fixed-text cases match
// status values formed as kStatusNotification plus a kind.
std::string OutgoingText(const RecipientProperties& r, int actuator_value, const TTelvarMessage& message) {
  if (message.type == kTypeHeartbeat) return r.heartbeat;
  if (!r.fixedtext) return TimePrefix(message.eventtime) + MessageSentence(message, false);
  switch (message.status) {
    case kStatusNew:
    case kStatusNotification + kKindRejected:
    case kStatusDispatchedNotification:
      return r.alarmtext;
    case kStatusNotification + kKindActionTaken:
      return r.actiontext;
    case kStatusNotification + kKindSolved:
    case kStatusNotification + kKindCancelled:
      // An actuator value of 1 gives the solve text, but 2 gives an empty string, which the caller
      // treats as nothing to write.
      return actuator_value <= 1 ? r.solvetext : std::string();
    default:
      return {};
  }
}

}  // namespace telvar::serial
