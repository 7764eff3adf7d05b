/*
 * Converts the SMS driver's four property records to and from XML text. Each reader loads the text
 * through LoadOwn and, only when the document belongs to this driver, copies its attributes and
 * child texts over a default-built record. Any text that is rejected therefore yields the
 * defaults. Each writer builds the XML by string concatenation. The driver identity goes in as the
 * root attribute that LoadOwn later checks, scalar values become root attributes, free texts
 * become escaped elements, and scripts become CDATA elements that carry an enable flag.
 */
#include "drivers/sms/sms_documents.h"

#include "core/datetime.h"
#include "drivers/toolkit/property_document.h"

namespace telvar::sms {
namespace {

// Loads `text` when it is a document of this driver; otherwise the caller
// keeps its defaults.
bool LoadOwn(TPropertyDocument& document, std::string_view text) {
  return document.Load(text) && document.IsForDriver(kSmsDriverIdentity);
}

// Reads a whole-number attribute with default 0 and counts any positive value as true, so a
// missing attribute or "0" reads false and the "1" that the writers emit reads true.
bool Flag(const TPropertyDocument& document, std::string_view tag, std::string_view name) {
  return document.WholeAttribute(tag, name, 0) > 0;
}

// Produces ` name="value" ` with a space on both sides, so consecutive calls stay separated. The
// value is inserted as given, so callers pass numbers or text they have already escaped.
std::string Attribute(std::string_view name, std::string_view value) {
  std::string out = " ";
  out += name;
  out += "=\"";
  out += value;
  out += "\" ";
  return out;
}

// Wraps the body in a CDATA section under an enable attribute, the pair that the readers take back
// apart with Flag(tag, "enable") and Script(tag).
std::string ScriptElement(std::string_view name, bool enable, std::string_view body) {
  std::string out = "<";
  out += name;
  out += " enable=\"";
  out += enable ? "1" : "0";
  out += "\">";
  out += CDataSection(body);
  out += "</";
  out += name;
  out += ">\n";
  return out;
}

// Unlike Attribute, this escapes its text itself, and it writes no line break, so the elements of
// a tag document follow one another on one line.
std::string TextElement(std::string_view name, std::string_view text) {
  std::string out = "<";
  out += name;
  out += ">";
  out += EscapeXmlText(text);
  out += "</";
  out += name;
  out += ">";
  return out;
}

}  // namespace

std::string ShortPhone(std::string_view phone) {
  // For example, "+49171234567" has 12 characters and starts with '+', so it becomes "171234567".
  // Text of 9 or fewer characters, including an empty string, comes back unchanged, as does a long
  // number that starts with any other digit.
  if (phone.size() > 9 && (phone.front() == '0' || phone.front() == '+')) return std::string(phone.substr(phone.size() - 9));
  return std::string(phone);
}

DriverProperties ReadDriverDocument(std::string_view text) {
  DriverProperties p;
  TPropertyDocument d;
  // A text this driver does not own returns the default-built record untouched; the other readers
  // follow the same rule.
  if (!LoadOwn(d, text)) return p;
  p.host = d.Attribute("", "host");
  p.tcpport = d.WholeAttribute("", "tcpport", p.tcpport);
  p.line.com = d.Attribute("", "com");
  p.line.baudrate = d.WholeAttribute("", "baudrate", p.line.baudrate);
  p.line.databits = d.WholeAttribute("", "databits", p.line.databits);
  p.line.stopbits = d.WholeAttribute("", "stopbits", p.line.stopbits);
  p.line.parity = d.WholeAttribute("", "parity", p.line.parity);
  p.line.handshake = d.WholeAttribute("", "handshake", p.line.handshake);
  p.provider = d.Attribute("", "provider");
  // No fallback is passed here, so a loaded document without interval sets 0 rather than keeping
  // the 30-second default.
  p.interval = d.RealAttribute("", "interval");
  p.script_enable = Flag(d, "script", "enable");
  p.script = d.Script("script");
  return p;
}

MonitorProperties ReadMonitorDocument(std::string_view text) {
  MonitorProperties p;
  TPropertyDocument d;
  if (!LoadOwn(d, text)) return p;
  p.phone = d.Attribute("", "phone");
  p.script_enable = Flag(d, "script", "enable");
  p.script = d.Script("script");
  return p;
}

MonitorTagProperties ReadTagDocument(std::string_view text) {
  MonitorTagProperties p;
  TPropertyDocument d;
  if (!LoadOwn(d, text)) return p;
  p.type = d.WholeAttribute("", "type", p.type);
  p.category = d.WholeAttribute("", "category", p.category);
  p.single = Flag(d, "", "single");
  // Filters travel as text: TFilterList parses them here, and WriteTagDocument writes back Text().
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
  // A missing flags attribute keeps 254, the sum of all seven kRecipient bits from 2 to 128.
  p.flags = d.WholeAttribute("", "flags", p.flags);
  p.fixedtext = Flag(d, "", "fixedtext");
  p.phone = d.Attribute("", "phone");
  p.heartbeat = d.Text("heartbeat");
  p.alarmtext = d.Text("alarmtext");
  p.solvetext = d.Text("solvetext");
  p.format_script_enable = Flag(d, "formatscript", "enable");
  p.format_script = d.Script("formatscript");
  p.reply_script_enable = Flag(d, "replyscript", "enable");
  p.reply_script = d.Script("replyscript");
  return p;
}

// Every free text is escaped, the port name and the service centre too: a
// double quote typed into either would otherwise end the attribute and
// leave a document that reads back as all defaults.
std::string WriteDriverDocument(const DriverProperties& p) {
  std::string out = "<?xml version=\"1.0\"?>\n<properties driver=\"";
  out += kSmsDriverIdentity;
  out += "\"";
  out += Attribute("host", EscapeXmlText(p.host));
  out += Attribute("tcpport", std::to_string(p.tcpport));
  out += Attribute("com", EscapeXmlText(p.line.com));
  out += Attribute("baudrate", std::to_string(p.line.baudrate));
  out += Attribute("databits", std::to_string(p.line.databits));
  out += Attribute("stopbits", std::to_string(p.line.stopbits));
  out += Attribute("parity", std::to_string(p.line.parity));
  out += Attribute("handshake", std::to_string(p.line.handshake));
  out += Attribute("provider", EscapeXmlText(p.provider));
  out += Attribute("interval", FormatDateTimeNumber(p.interval));
  out += ">\n";
  out += ScriptElement("script", p.script_enable, p.script);
  out += "</properties>\n";
  return out;
}

std::string WriteMonitorDocument(const MonitorProperties& p) {
  std::string out = "<?xml version=\"1.0\"?><properties driver=\"";
  out += kSmsDriverIdentity;
  out += "\" phone=\"" + EscapeXmlText(p.phone) + "\">\n";
  out += ScriptElement("script", p.script_enable, p.script);
  out += "</properties>";
  return out;
}

std::string WriteTagDocument(const MonitorTagProperties& p) {
  std::string out = "<?xml version=\"1.0\"?>\n<properties driver=\"";
  out += kSmsDriverIdentity;
  out += "\" type=\"" + std::to_string(p.type) + "\" category=\"" + std::to_string(p.category) + "\" single=\"" +
         (p.single ? "1" : "0") + "\">";
  out += TextElement("filter", p.filter.Text());
  out += TextElement("solvefilter", p.solve_filter.Text());
  out += TextElement("forward", p.forward);
  out += TextElement("reply", p.reply);
  out += "</properties>\n";
  return out;
}

std::string WriteRecipientDocument(const RecipientProperties& p) {
  std::string out = "<?xml version=\"1.0\"?><properties driver=\"";
  out += kSmsDriverIdentity;
  out += "\" flags=\"" + std::to_string(p.flags) + "\" fixedtext=\"" + (p.fixedtext ? "1" : "0") + "\" phone=\"" +
         EscapeXmlText(p.phone) + "\">\n";
  out += TextElement("heartbeat", p.heartbeat);
  out += TextElement("alarmtext", p.alarmtext);
  out += TextElement("solvetext", p.solvetext);
  out += ScriptElement("formatscript", p.format_script_enable, p.format_script);
  out += ScriptElement("replyscript", p.reply_script_enable, p.reply_script);
  out += "</properties>";
  return out;
}

}  // namespace telvar::sms
