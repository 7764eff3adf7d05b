/*
 * Reads XML through pugixml but does its own entity decoding. Documents load with escape handling
 * off, so text and attribute values keep their references as written, and the readers decode them
 * afterwards. FirstElement finds a slash path such as "a/b/c" by walking descendants in document
 * order for the first name, then following the remaining names as direct children. If the rest of
 * the path does not match under one candidate, the search moves on to later candidates.
 * ElementText joins the decoded text and raw CDATA of an element's subtree, and ElementAttribute
 * decodes one attribute.
 */
#include "core/xml.h"

#include <charconv>
#include <vector>

namespace telvar {

// Picks 1 to 4 bytes by the code's size; for example, 0x20AC gives E2 82 AC. DecodeXmlEntities
// only passes codes from 256 up to 0x10FFFF.
void AppendUtf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

namespace {

// Splits "a/b/c" into its names.
std::vector<std::string_view> SplitTag(std::string_view tag) {
  std::vector<std::string_view> names;
  while (true) {
    // A trailing slash yields a final empty name, and an empty tag yields one empty name, which is
    // why FirstElement refuses empty tags first.
    size_t slash = tag.find('/');
    names.push_back(tag.substr(0, slash));
    if (slash == std::string_view::npos) break;
    tag.remove_prefix(slash + 1);
  }
  return names;
}

// Follows names[1..] as direct children of `start`.
pugi::xml_node FollowChildren(pugi::xml_node start, const std::vector<std::string_view>& names, size_t index) {
  // If one child with the right name cannot finish the path, its later siblings of that name are
  // tried.
  if (index == names.size()) return start;
  for (pugi::xml_node child = start.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && names[index] == child.name()) {
      pugi::xml_node found = FollowChildren(child, names, index + 1);
      if (found) return found;
    }
  }
  return {};
}

void CollectText(pugi::xml_node node, std::string& raw_out, std::string& decoded_out) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    // Text nodes still hold raw references because escapes were off at load time, so they are
    // decoded here.
    if (child.type() == pugi::node_pcdata) {
      decoded_out += DecodeXmlEntities(child.value());
    } else if (child.type() == pugi::node_cdata) {
      decoded_out += child.value();  // CDATA is taken byte for byte
    } else if (child.type() == pugi::node_element) {
      CollectText(child, raw_out, decoded_out);
    }
  }
}

}  // namespace

bool LoadXmlDocument(pugi::xml_document& document, std::string_view text) {
  // Clearing parse_escapes keeps references as written. DecodeXmlEntities can then turn &#233;
  // into the single byte 0xE9, where pugixml would produce its UTF-8 form.
  unsigned options = pugi::parse_default & ~pugi::parse_escapes;
  pugi::xml_parse_result result = document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  return static_cast<bool>(result);
}

pugi::xml_node FirstElement(pugi::xml_node node, std::string_view tag) {
  if (!node || tag.empty()) return {};
  std::vector<std::string_view> names = SplitTag(tag);
  // Document order walk of the descendants, looking for the first name.
  pugi::xml_node current = node.first_child();
  while (current) {
    if (current.type() == pugi::node_element && names[0] == current.name()) {
      pugi::xml_node found = FollowChildren(current, names, 1);
      if (found) return found;
    }
    if (current.first_child()) {
      current = current.first_child();
      continue;
    }
    while (current && current != node && !current.next_sibling()) current = current.parent();
    if (!current || current == node) break;
    current = current.next_sibling();
  }
  return {};
}

std::string ElementText(pugi::xml_node node, std::string_view tag) {
  // An empty tag means the node itself.
  pugi::xml_node element = tag.empty() ? node : FirstElement(node, tag);
  if (!element) return {};
  std::string raw, decoded;
  // A text node passed in directly has no children to collect, so it is decoded on its own.
  if (element.type() == pugi::node_pcdata) return DecodeXmlEntities(element.value());
  CollectText(element, raw, decoded);
  return decoded;
}

std::string ElementAttribute(pugi::xml_node node, std::string_view tag, std::string_view name) {
  pugi::xml_node element = tag.empty() ? node : FirstElement(node, tag);
  if (!element) return {};
  // Names are compared exactly and the first match wins. A missing attribute gives an empty
  // string, as a missing element does.
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    if (name == a.name()) return DecodeXmlEntities(a.value());
  }
  return {};
}

std::string DecodeXmlEntities(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    size_t semicolon = raw.find(';', i + 1);
    // An & with no ; within the next 12 characters is copied as a literal; for example, "AT&T"
    // passes through unchanged.
    if (semicolon == std::string_view::npos || semicolon - i > 12) {
      out += c;
      ++i;
      continue;
    }
    std::string_view entity = raw.substr(i + 1, semicolon - i - 1);
    bool known = true;
    if (entity == "lt") {
      out += '<';
    } else if (entity == "gt") {
      out += '>';
    } else if (entity == "amp") {
      out += '&';
    } else if (entity == "quot") {
      out += '"';
    } else if (entity == "apos") {
      out += '\'';
    } else if (entity.size() >= 2 && entity[0] == '#') {
      // &#65; and &#x41; both give A. An empty or bad digit run, trailing text, or a value above
      // 0x10FFFF leaves the whole reference as written.
      bool hex = entity[1] == 'x' || entity[1] == 'X';
      std::string_view digits = entity.substr(hex ? 2 : 1);
      unsigned long code = 0;
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || code > 0x10FFFF) {
        known = false;
      } else if (code < 256) {
        out += static_cast<char>(static_cast<unsigned char>(code));
      } else {
        AppendUtf8(out, code);
      }
    } else {
      known = false;
    }
    if (known) {
      i = semicolon + 1;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace telvar
