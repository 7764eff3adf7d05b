#pragma once
// A strict reader of the Prometheus text exposition format (0.0.4), for
// tests: every line must be a HELP or TYPE comment or a sample of a family
// declared before it, with a valid name, well-formed and escaped labels and a
// number. Series are keyed as written: name{label="value",...}.
#include <map>
#include <optional>
#include <string>

namespace telvar::testing {

struct Exposition {
  std::map<std::string, double> samples;    // series -> value
  std::map<std::string, std::string> types;  // family -> counter, gauge, ...
};

// The parsed text, or nothing with `error` saying which line is wrong.
std::optional<Exposition> ParseExposition(const std::string& text, std::string* error);

}  // namespace telvar::testing
