#pragma once
// Driver property documents: the small XML documents whose root `properties`
// carries the driver's identity in its attribute `driver`. Only the driver
// that wrote a document reads it; the editor stores it as an opaque text.
//
// Reading, as every driver does it: fill the record with its defaults, then
// Load (a text without "<?xml" is not parsed and the record keeps its
// defaults), check IsForDriver, then read the fields. Readers never throw; a
// missing element or attribute reads as the empty text.
//
// Writing: drivers format their documents themselves; free texts go through
// EscapeXmlText, scripts through CDataSection, numbers in decimal, flags as
// 0 or 1.
//
// A TPropertyDocument owns its parsed tree; one thread at a time.
#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace telvar {

class TPropertyDocument {
 public:
  // Parses `text`; false (and an empty document) when it lacks "<?xml" or is
  // not well-formed.
  bool Load(std::string_view text);
  bool IsLoaded() const { return loaded_; }

  // The root `properties` element; empty when there is none.
  pugi::xml_node Properties() const;
  // True when the `driver` attribute of `properties` equals `identity` without
  // regard to case ("qx_sms").
  bool IsForDriver(std::string_view identity) const;

  // The attribute `name` of the first element `tag` at any depth below the
  // document (an empty tag means `properties` itself); empty text when the
  // element or the attribute is missing.
  std::string Attribute(std::string_view tag, std::string_view name) const;
  // The attribute as a whole decimal number; `default_value` when it is
  // missing or not a number.
  int WholeAttribute(std::string_view tag, std::string_view name, int default_value) const;
  // The attribute read with strtod rules; 0 when it is missing or not a number.
  double RealAttribute(std::string_view tag, std::string_view name) const;
  // The text of the first element `tag` and its descendants; empty when none.
  std::string Text(std::string_view tag) const;
  // The string value of the child element `name` of `properties`: the text
  // of its character data and CDATA sections, the CDATA byte for byte.
  std::string Script(std::string_view name) const;

 private:
  pugi::xml_document document_;
  bool loaded_ = false;
};

// Whether a driver of `identity` ("qx_sms") reads `text` as one of its
// property documents: an empty (or blank) text gives the defaults and is
// read; anything else must load (see TPropertyDocument::Load) and name the
// driver. False with the reason, written for an administrator, when the
// driver would ignore the text and keep its defaults.
bool ReadsPropertyDocument(std::string_view text, std::string_view identity, std::string& reason);

// The byte-wise character escape of free texts: bytes '*'..';', '=' and
// '?'..'z' stay, every other byte becomes "&#<decimal value>;". Reading the
// document gives back the exact bytes.
std::string EscapeXmlText(std::string_view text);

// `text` as a CDATA section. A "]]>" inside the text would end the section
// early and break the document, so it is split across two adjacent sections;
// TPropertyDocument::Script joins them back into the same bytes.
std::string CDataSection(std::string_view text);

}  // namespace telvar
