#include "drivers/serial/line_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvar::serial {
namespace {

TEST(EncodeOutgoingLine, StartEndAndEscapes) {
  struct Case {
    std::string text;
    int start, end;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"ESC\\1B", -1, 13, std::string("ESC\x1b\r")},
      {"A\\1", -1, 13, "A\\1\r"},                        // too short for an escape: written as it is
      {"\\\\x", -1, 13, "\\x\r"},                        // a doubled backslash gives one
      {"\\0D\\0a", 2, 3, std::string("\x02\r\n\x03")},   // both cases of hex digits
      {"\\G1", -1, -1, std::string(1, '\0')},            // no hex digits read as 0
      {"\\", -1, 13, "\\\r"},
      {"AB", -1, 300, "AB"},                             // end character out of range: none
      {"", 0, 0, std::string(2, '\0')},                  // NUL is a valid start and end character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeOutgoingLine(c.text, c.start, c.end), c.bytes) << c.text;
  }
}

// Frames `input` and returns the finished lines.
std::vector<std::string> Frame(std::string_view input, int start, int end, LineFramer::ControlBytes control) {
  LineFramer framer(start, end, control);
  std::vector<std::string> lines;
  for (char c : input) {
    if (framer.Push(static_cast<unsigned char>(c)) == LineFramer::Result::kLine) lines.push_back(framer.Line());
  }
  return lines;
}

TEST(LineFramer, Lines) {
  using Control = LineFramer::ControlBytes;
  using Lines = std::vector<std::string>;
  struct Case {
    std::string input;
    int start, end;
    Control control;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"\nAB\r", -1, 13, Control::kQuestionMark, {"AB"}},        // leading LF skipped
      {"xy\x02" "A\x01" "B\x03", 2, 3, Control::kQuestionMark, {"A?B"}},  // bytes before STX ignored
      {"xy\x02" "A\x01" "B\x03", 2, 3, Control::kDrop, {"AB"}},
      {"A\tB\rC\r\r\nD", -1, 13, Control::kDrop, {"AB", "C"}},   // CR LF between lines skipped; D unfinished
      {"\x02" "A\x02" "B\x03", 2, 3, Control::kQuestionMark, {"A?B"}},  // a second start inside a line is data
      {"\x02\x03\x02X\x03", 2, 3, Control::kDrop, {"", "X"}},  // empty lines come out; collectors skip them
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Frame(c.input, c.start, c.end, c.control), c.lines) << c.input;
  }
}

TEST(LineFramer, DropsAnUnfinishedLinePastTheLimitAndGoesOn) {
  LineFramer framer(-1, 13, LineFramer::ControlBytes::kDrop);
  LineFramer::Result last = LineFramer::Result::kMore;
  std::size_t pushed = 0;
  while (last == LineFramer::Result::kMore && pushed < kMaxLineLength + 10) {
    last = framer.Push('A');
    ++pushed;
  }
  EXPECT_EQ(last, LineFramer::Result::kDropped);
  EXPECT_EQ(pushed, kMaxLineLength + 1);
  EXPECT_TRUE(framer.Line().empty());
  // The next line is framed normally.
  EXPECT_EQ(framer.Push('B'), LineFramer::Result::kMore);
  EXPECT_EQ(framer.Push('\r'), LineFramer::Result::kLine);
  EXPECT_EQ(framer.Line(), "B");
}

}  // namespace
}  // namespace telvar::serial
