/*
 * Loads and reads driver property documents with pugixml and prepares texts for writing them. A
 * TPropertyDocument keeps the parsed tree and a loaded flag. Every reader starts from the root
 * `properties` element or from the document, so after a failed Load they all see an empty tree and
 * return empty texts or defaults. ReadsPropertyDocument runs the checks of Load and IsForDriver on
 * its own tree to name the reason for a refusal. CDataSection writes what Script reads back.
 */
#include "drivers/toolkit/property_document.h"

#include "core/message.h"
#include "core/xml.h"
#include "drivers/toolkit/text_reading.h"

namespace telvar {

bool TPropertyDocument::Load(std::string_view text) {
  // These are cleared first so that a failed Load never leaves an earlier document readable.
  document_.reset();
  loaded_ = false;
  // The declaration may stand anywhere in the text, not only at its start.
  if (text.find("<?xml") == std::string_view::npos) return false;
  loaded_ = LoadXmlDocument(document_, text);
  // A partly parsed tree is dropped as well, so readers see an empty document.
  if (!loaded_) document_.reset();
  return loaded_;
}

bool ReadsPropertyDocument(std::string_view text, std::string_view identity, std::string& reason) {
  reason.clear();
  // Only space, tab, CR and LF count as blank, and such a text returns true with an empty reason.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return true;
  if (text.find("<?xml") == std::string_view::npos) {
    reason = "not an XML property document (no \"<?xml\" declaration)";
    return false;
  }
  pugi::xml_document parsed;
  if (!LoadXmlDocument(parsed, text)) {
    reason = "not a well-formed XML document";
    return false;
  }
  pugi::xml_node properties = parsed.child("properties");
  if (!properties) {
    reason = "its root element is not \"properties\"";
    return false;
  }
  const std::string driver = ElementAttribute(properties, "", "driver");
  // A missing attribute reads as the empty text, which selects the no-driver reason below.
  if (!EqualsNoCase(driver, identity)) {
    reason = driver.empty() ? "it names no driver (attribute \"driver\" of \"properties\")"
                            : "it is written for driver \"" + driver + "\", not \"" + std::string(identity) + "\"";
    return false;
  }
  return true;
}

pugi::xml_node TPropertyDocument::Properties() const { return document_.child("properties"); }

bool TPropertyDocument::IsForDriver(std::string_view identity) const {
  pugi::xml_node properties = Properties();
  if (!properties) return false;
  return EqualsNoCase(ElementAttribute(properties, "", "driver"), identity);
}

std::string TPropertyDocument::Attribute(std::string_view tag, std::string_view name) const {
  if (tag.empty()) return ElementAttribute(Properties(), "", name);
  return ElementAttribute(document_, tag, name);
}

int TPropertyDocument::WholeAttribute(std::string_view tag, std::string_view name, int default_value) const {
  return ReadWholeNumber(Attribute(tag, name), default_value);
}

double TPropertyDocument::RealAttribute(std::string_view tag, std::string_view name) const {
  return ReadRealNumber(Attribute(tag, name));
}

std::string TPropertyDocument::Text(std::string_view tag) const {
  if (tag.empty()) return ElementText(Properties(), "");
  pugi::xml_node element = FirstElement(document_, tag);
  return element ? ElementText(element, "") : std::string();
}

std::string TPropertyDocument::Script(std::string_view name) const {
  pugi::xml_node properties = Properties();
  // Only direct children of `properties` are searched, by exact, case-sensitive name, and the
  // first match wins. Without a root the loop finds nothing.
  for (pugi::xml_node child = properties.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && name == child.name()) return ElementText(child, "");
  }
  return {};
}

std::string EscapeXmlText(std::string_view text) { return EscapeXmlBytes(text); }

std::string CDataSection(std::string_view text) {
  std::string out = "<![CDATA[";
  size_t start = 0;
  // Example: a]]>b becomes <![CDATA[a]]]]><![CDATA[>b]]>, whose two sections read back as a]]>b.
  for (size_t end = text.find("]]>"); end != std::string_view::npos; end = text.find("]]>", start)) {
    // "]]" closes this section, ">" opens the next one.
    out.append(text.substr(start, end + 2 - start));
    out += "]]><![CDATA[";
    start = end + 2;
  }
  out.append(text.substr(start));
  out += "]]>";
  return out;
}

}  // namespace telvar
