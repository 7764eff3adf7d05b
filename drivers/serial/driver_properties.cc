/*
 * Converts between the serial driver's document text and DriverProperties. ReadDriverProperties
 * lets TPropertyDocument parse the text and check the driver identity, then reads each root
 * attribute with its own default. DriverDocument builds the text by concatenation: one properties
 * element holding all link and mode attributes, followed by a script element. The two local
 * helpers keep the flag and integer formats the same on both sides.
 */
#include "drivers/serial/driver_properties.h"

#include "core/datetime.h"
#include "drivers/toolkit/property_document.h"

namespace telvar::serial {
namespace {

// A flag is any nonzero whole number. A missing attribute takes default_value, so monitors and
// recipients read as on and the other flags as off.
bool Flag(const TPropertyDocument& document, std::string_view name, int default_value) {
  return document.WholeAttribute("", name, default_value) != 0;
}

// Gives ` name="value" ` with a space on each side, so neighbouring attributes end up two spaces
// apart, which XML allows.
std::string Attribute(std::string_view name, int value) {
  return " " + std::string(name) + "=\"" + std::to_string(value) + "\" ";
}

}  // namespace

DriverProperties ReadDriverProperties(std::string_view text) {
  DriverProperties properties;
  // A rejected text returns these defaults with tcpport 0, while an accepted document that lacks
  // tcpport reads as 23.
  properties.link.tcpport = 0;
  TPropertyDocument document;
  // An unparsable text and a document for another driver both return the defaults untouched.
  if (!document.Load(text) || !document.IsForDriver(kDriverIdentity)) return properties;
  LinkSettings& link = properties.link;
  link.host = document.Attribute("", "host");
  link.tcpport = document.WholeAttribute("", "tcpport", 23);
  link.listenaddress = document.Attribute("", "listenaddress");
  link.com = document.Attribute("", "com");
  link.baudrate = document.WholeAttribute("", "baudrate", 9600);
  link.databits = document.WholeAttribute("", "databits", 8);
  link.stopbits = document.WholeAttribute("", "stopbits", 0);
  link.parity = document.WholeAttribute("", "parity", 0);
  link.handshake = document.WholeAttribute("", "handshake", 0);
  link.echo = Flag(document, "echo", 0);
  link.solin = document.WholeAttribute("", "solin", -1);
  link.eolin = document.WholeAttribute("", "eolin", 13);
  link.solout = document.WholeAttribute("", "solout", -1);
  link.eolout = document.WholeAttribute("", "eolout", 13);
  properties.commandprotocol = Flag(document, "commandprotocol", 0);
  // No default is passed here, so a missing interval gives 0, not the struct's 60 seconds.
  properties.interval = document.RealAttribute("", "interval");
  properties.monitors = Flag(document, "monitors", 1);
  properties.recipients = Flag(document, "recipients", 1);
  properties.recipientreplies = Flag(document, "recipientreplies", 0);
  // The enable flag is read from the script element rather than the root, matching where
  // DriverDocument writes it.
  properties.script_enable = document.WholeAttribute("script", "enable", 0) != 0;
  properties.script = document.Script("script");
  return properties;
}

std::string DriverDocument(const DriverProperties& p) {
  const LinkSettings& link = p.link;
  std::string out = "<?xml version=\"1.0\"?>\n";
  out += "<properties driver=\"" + std::string(kDriverIdentity) + "\"";
  // Text attributes go through EscapeXmlText; numbers go through Attribute and need no escaping.
  out += " host=\"" + EscapeXmlText(link.host) + "\" ";
  out += Attribute("tcpport", link.tcpport);
  // Written only when set, so documents of a server on all addresses stay
  // what older engines read.
  if (!link.listenaddress.empty()) out += " listenaddress=\"" + EscapeXmlText(link.listenaddress) + "\" ";
  out += " com=\"" + EscapeXmlText(link.com) + "\" ";
  out += Attribute("baudrate", link.baudrate);
  out += Attribute("databits", link.databits);
  out += Attribute("stopbits", link.stopbits);
  out += Attribute("parity", link.parity);
  out += Attribute("handshake", link.handshake);
  out += Attribute("commandprotocol", p.commandprotocol);
  out += Attribute("echo", link.echo);
  // The interval is in days, so 60 seconds is written as 60/86400.
  out += " interval=\"" + FormatDateTimeNumber(p.interval) + "\" ";
  out += Attribute("monitors", p.monitors);
  out += Attribute("recipients", p.recipients);
  out += Attribute("recipientreplies", p.recipientreplies);
  out += Attribute("solin", link.solin);
  out += Attribute("eolin", link.eolin);
  out += Attribute("solout", link.solout);
  out += Attribute("eolout", link.eolout);
  out += ">\n";
  // script_enable is written as 0 or 1, and the script text is wrapped by CDataSection.
  out += "<script enable=\"" + std::to_string(p.script_enable) + "\">" + CDataSection(p.script) + "</script>\n";
  out += "</properties>\n";
  return out;
}

}  // namespace telvar::serial
