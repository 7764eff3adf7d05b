#pragma once
// Reading XML documents: message documents and driver property documents.
//
// Documents are parsed without entity decoding by pugixml; texts and
// attribute values are decoded here so that a character reference below 256
// becomes that single byte. The byte-wise escape of message documents
// ("&#200;") therefore round-trips any byte string; references of 256 and
// above become UTF-8.
#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace telvar {

// Appends the UTF-8 form of a code point (up to 0x10FFFF; the caller keeps
// surrogates and larger values out).
void AppendUtf8(std::string& out, unsigned long code_point);

// Parses a document; false when it is not well-formed XML.
bool LoadXmlDocument(pugi::xml_document& document, std::string_view text);

// The first element of the tag search below `node`: a tag is an element name
// or a path of names joined by "/" ("orvanetelvar/message"), matched at any
// depth below `node` for its first name and as direct children after that.
// An empty result node when there is none.
pugi::xml_node FirstElement(pugi::xml_node node, std::string_view tag);

// The text (string value: all character data below it, decoded) of
// FirstElement(node, tag), or of `node` itself when the tag is empty; empty
// when there is no such element.
std::string ElementText(pugi::xml_node node, std::string_view tag);

// The decoded value of the attribute `name` of FirstElement(node, tag) (or of
// `node` for an empty tag); empty when element or attribute is missing.
std::string ElementAttribute(pugi::xml_node node, std::string_view tag, std::string_view name);

// Decodes the five predefined entities and character references; a reference
// below 256 gives that byte. Malformed references stay as they are.
std::string DecodeXmlEntities(std::string_view raw);

}  // namespace telvar
