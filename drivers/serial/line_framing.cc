/*
 * Turns outgoing text into framed bytes and incoming bytes into lines. EncodeOutgoingLine resolves
 * escapes in a single pass. LineFramer is a small state machine: framing_ and finished_ decide
 * whether each byte starts, extends or ends the line held in line_.
 */
#include "drivers/serial/line_framing.h"

#include "drivers/toolkit/text_reading.h"

namespace telvar::serial {
namespace {

bool IsByte(int character) { return character >= 0 && character <= 255; }

}  // namespace

std::string EncodeOutgoingLine(std::string_view text, int start, int end) {
  std::string bytes;
  bytes.reserve(text.size() + 2);
  if (IsByte(start)) bytes.push_back(static_cast<char>(start));
  for (std::size_t i = 0; i < text.size(); ++i) {
    // For "A\0D" (size 4), at i=1 the check 3 < 4 holds, so 'A' is followed by byte 0x0D. In "A\4"
    // the backslash is copied as is.
    if (text[i] == '\\' && i + 2 < text.size()) {
      if (text[i + 1] == '\\') {
        bytes.push_back('\\');
        i += 1;
      } else {
        bytes.push_back(static_cast<char>(ReadHexNumber(text.substr(i + 1, 2)) & 0xFF));
        i += 2;
      }
    } else {
      bytes.push_back(text[i]);
    }
  }
  if (IsByte(end)) bytes.push_back(static_cast<char>(end));
  return bytes;
}

// An out-of-range start or end becomes -1, so start_ < 0 means "no start character" and an end_ of
// -1 never equals a byte.
LineFramer::LineFramer(int start, int end, ControlBytes control)
    : start_(IsByte(start) ? start : -1), end_(IsByte(end) ? end : -1), control_(control) {}

void LineFramer::Reset() {
  framing_ = false;
  finished_ = false;
  line_.clear();
}

LineFramer::Result LineFramer::Push(unsigned char byte) {
  // A finished line stays readable through Line() until the next byte arrives.
  if (finished_) Reset();
  // The first printable byte sets framing_ and then falls through, so it is stored as the line's
  // first character.
  if (start_ < 0 && byte >= 32) framing_ = true;
  if (!framing_) {
    if (start_ >= 0 && byte == start_) framing_ = true;
    return Result::kMore;
  }
  // The end check comes before the control check, so an end character such as 13 finishes the line
  // instead of becoming '?'.
  if (byte == end_) {
    framing_ = false;
    finished_ = true;
    return Result::kLine;
  }
  if (byte < 32) {
    if (control_ == ControlBytes::kDrop) return Result::kMore;
    line_.push_back('?');
  } else {
    line_.push_back(static_cast<char>(byte));
  }
  if (line_.size() > kMaxLineLength) {
    Reset();
    return Result::kDropped;
  }
  return Result::kMore;
}

}  // namespace telvar::serial
