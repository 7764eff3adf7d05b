// Device lines and SMS texts are matched against the tags of a monitor.
// Input: up to four tag filters, one a line ("filter|solve filter" for a
// single tag with a solve filter), an empty line, then the received texts,
// one a line. Each text goes to the first tag in matching order whose filter
// matches, or to the monitor itself, and gives at most one message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/toolkit/tag_matching.h"
#include "testing/fake_clock.h"

namespace {

struct FuzzTag {
  int type = 1;
  int category = 2;
  bool single = false;
  telvar::TFilterList filter;
  telvar::TFilterList solve_filter;
  std::string forward;
  std::string reply;
};

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static telvar::testing::FakeClock clock;
  const std::vector<std::string_view> lines = Lines(std::string_view(reinterpret_cast<const char*>(data), size));
  telvar::TTagMatcher<FuzzTag> matcher;
  std::size_t i = 0;
  for (; i < lines.size() && i < 4 && !lines[i].empty(); ++i) {
    FuzzTag tag;
    const std::size_t bar = lines[i].find('|');
    tag.filter.SetText(lines[i].substr(0, bar));
    if (bar != std::string_view::npos) {
      tag.single = true;
      tag.solve_filter.SetText(lines[i].substr(bar + 1));
    }
    matcher.Add(std::move(tag), static_cast<int>(i + 1), "L1\\T" + std::to_string(i + 1), false);
  }
  for (++i; i < lines.size(); ++i) {
    const std::string received(lines[i]);
    std::deque<telvar::TTelvarMessage> out;
    auto* tag = matcher.Take("1", received, received, clock, out);
    if (out.size() > 1) std::abort();
    const std::string upper = telvar::UpperCaseText(received);
    if (tag == nullptr) {
      if (out.size() != 1 || out.front().origincode != "L1" || out.front().eventtext != received) std::abort();
      for (const auto& t : matcher.tags())
        if (t.properties.filter.Match(upper)) std::abort();
      continue;
    }
    if (!tag->properties.filter.Match(upper)) std::abort();
    for (const auto& t : matcher.tags()) {
      if (&t == tag) break;
      if (t.properties.filter.Match(upper)) std::abort();  // an earlier tag should have taken it
    }
  }
  return 0;
}
