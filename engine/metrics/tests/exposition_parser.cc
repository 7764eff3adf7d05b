/*
 * Checks exposition text line by line and builds an Exposition from it. HELP and TYPE comments
 * register families, and a TYPE must come before any sample of its family. Each sample line is
 * validated and turned into a series key that keeps the label values escaped as written, so tests
 * can look up series exactly as Render prints them. FamilyOf ties the _sum, _count and _bucket
 * series to their family, and any error stops parsing at that line.
 */
#include "engine/metrics/tests/exposition_parser.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

namespace telvar::testing {
namespace {

// A name starts with a letter, underscore or colon; digits may follow but may not begin it, so
// "1x" is refused.
bool NameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }
bool NameChar(char c) { return NameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// Reads a metric name at `pos`; empty when there is none.
std::string ReadName(const std::string& line, std::size_t& pos, bool label) {
  // Label names may not hold a colon: it ends the name, and the '=' check that follows then fails.
  std::size_t start = pos;
  if (pos >= line.size() || !NameStart(line[pos]) || (label && line[pos] == ':')) return {};
  while (pos < line.size() && NameChar(line[pos]) && !(label && line[pos] == ':')) ++pos;
  return line.substr(start, pos - start);
}

std::optional<double> ReadValue(const std::string& text) {
  // The special values are accepted only as spelled here; any other text must be consumed whole by
  // strtod, so "1x" is refused.
  if (text == "NaN") return std::nan("");
  if (text == "+Inf") return HUGE_VAL;
  if (text == "-Inf") return -HUGE_VAL;
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// The family a sample belongs to: counters may not carry other suffixes here.
std::string FamilyOf(const std::string& name, const std::map<std::string, std::string>& types) {
  // The exact name wins, as for a counter whose TYPE names "x_total"; otherwise "h_bucket" maps to
  // "h" when h has a TYPE. The length test keeps a bare "_sum" from mapping to an empty family.
  if (types.count(name)) return name;
  for (const char* suffix : {"_sum", "_count", "_bucket"}) {
    const std::string s = suffix;
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
      std::string base = name.substr(0, name.size() - s.size());
      if (types.count(base)) return base;
    }
  }
  return {};
}

}  // namespace

std::optional<Exposition> ParseExposition(const std::string& text, std::string* error) {
  Exposition result;
  std::set<std::string> helped;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) -> std::optional<Exposition> {
    if (error != nullptr) *error = "line " + std::to_string(number) + " (" + line + "): " + why;
    return std::nullopt;
  };
  // An empty text passes this check and yields an empty Exposition.
  if (!text.empty() && text.back() != '\n') return fail("the text does not end with a line feed");
  while (std::getline(lines, line)) {
    ++number;
    if (line.empty()) continue;
    if (line[0] == '#') {
      std::istringstream words(line);
      std::string hash, keyword, name;
      words >> hash >> keyword >> name;
      // Comments with another keyword, including a lone "#", are skipped without checks.
      if (keyword != "HELP" && keyword != "TYPE") continue;  // other comments are allowed
      std::size_t pos = 0;
      // ReadName must consume the whole word, so a name with a stray character such as "x-y" is
      // refused.
      if (ReadName(name, pos, false) != name || name.empty()) return fail("bad family name");
      if (keyword == "HELP") {
        if (!helped.insert(name).second) return fail("second HELP");
        continue;
      }
      std::string type;
      words >> type;
      static const std::set<std::string> kTypes = {"counter", "gauge", "histogram", "summary", "untyped"};
      if (!kTypes.count(type)) return fail("unknown type");
      if (result.types.count(name)) return fail("second TYPE");
      // A sample of the family counts when its series is the name alone or the name followed by
      // labels; "x_total" does not match family "x".
      for (const auto& [series, value] : result.samples) {
        if (series.compare(0, name.size(), name) == 0 &&
            (series.size() == name.size() || series[name.size()] == '{')) {
          return fail("TYPE after the family's samples");
        }
      }
      result.types[name] = type;
      continue;
    }
    std::size_t pos = 0;
    const std::string name = ReadName(line, pos, false);
    if (name.empty()) return fail("bad metric name");
    std::string series = name;
    // The key is rebuilt as it is read, so escapes stay in it (\\, \" and \n) and labels keep
    // their order.
    if (pos < line.size() && line[pos] == '{') {
      series += '{';
      ++pos;
      bool first = true;
      while (pos < line.size() && line[pos] != '}') {
        if (!first) {
          if (line[pos] != ',') return fail("labels not separated by a comma");
          series += ',';
          ++pos;
        }
        first = false;
        const std::string label = ReadName(line, pos, true);
        if (label.empty()) return fail("bad label name");
        // No blanks are allowed around '=', and the value must open with a quote at once.
        if (pos + 1 >= line.size() || line[pos] != '=' || line[pos + 1] != '"') return fail("label without =\"");
        pos += 2;
        series += label + "=\"";
        for (;;) {
          if (pos >= line.size()) return fail("unterminated label value");
          char c = line[pos++];
          if (c == '"') break;
          if (c == '\\') {
            if (pos >= line.size()) return fail("dangling escape");
            char e = line[pos++];
            if (e != '\\' && e != '"' && e != 'n') return fail("unknown escape");
            series += '\\';
            series += e;
            continue;
          }
          series += c;
        }
        series += '"';
      }
      // The loop stopped at the end of the line without finding '}'.
      if (pos >= line.size()) return fail("unterminated labels");
      ++pos;
      series += '}';
    }
    if (pos >= line.size() || line[pos] != ' ') return fail("no blank before the value");
    std::string rest = line.substr(pos + 1);
    // Only the first word after the single blank is the value; anything after it, such as a
    // timestamp, is not checked.
    std::string value_text = rest.substr(0, rest.find(' '));
    std::optional<double> value = ReadValue(value_text);
    if (!value) return fail("bad value");
    const std::string family = FamilyOf(name, result.types);
    if (family.empty()) return fail("sample without a TYPE");
    // The family is found from the bare name, and a counter's samples must end in _total.
    if (result.types[family] == "counter" && (name.size() < 6 || name.compare(name.size() - 6, 6, "_total") != 0)) {
      return fail("counter without _total");
    }
    // Keys include labels, so the same name with other label values is allowed but an exact repeat
    // is refused.
    if (!result.samples.emplace(series, *value).second) return fail("the same series twice");
  }
  return result;
}

}  // namespace telvar::testing
