#pragma once
// Line framing of the serial driver: how a text becomes the bytes of one
// outgoing line, and how incoming bytes become lines. Pure code on buffers;
// a LineFramer is a value used by one thread at a time.
//
// Start and end characters are given as ints: -1 (any negative value) means
// "none", 0 to 255 a byte. Values above 255 are treated as "none" too.
#include <cstddef>
#include <string>
#include <string_view>

namespace telvar::serial {

// Incoming line text is bounded: an unfinished line that grows beyond this
// many bytes is dropped (a device that never sends its end character would
// otherwise grow memory without end).
inline constexpr std::size_t kMaxLineLength = 64 * 1024;

// The bytes of one outgoing line: the start character (when 0..255), the
// text with its escapes resolved, the end character (when 0..255).
// Escapes: a backslash with at least two more characters behind it starts
// one; "\\" gives one backslash, otherwise the next two characters are read as
// a hexadecimal number (ReadHexNumber rules, so "\0D" is a carriage return
// and "\G1" the byte 0), of which the low byte is written. A backslash
// nearer the end is kept as is.
std::string EncodeOutgoingLine(std::string_view text, int start, int end);

class LineFramer {
 public:
  enum class ControlBytes {
    kQuestionMark,  // a control byte inside a line is kept as '?' (replies to commands)
    kDrop,          // a control byte inside a line is left out (lines from the receive threads)
  };
  enum class Result {
    kMore,     // the byte was taken (or skipped); the line is not finished
    kLine,     // the end character came; Line() holds the text
    kDropped,  // the unfinished line passed kMaxLineLength and was dropped
  };

  LineFramer(int start, int end, ControlBytes control);

  // Frames one byte. Without a start character a byte of 32 or more begins a
  // line (and belongs to it); with one, only the start character does (and is
  // not part of the line). Bytes outside a line are skipped. Inside a line
  // the end character finishes it.
  Result Push(unsigned char byte);

  // The finished line after kLine, or the text collected so far.
  const std::string& Line() const { return line_; }
  // True while inside a line (some bytes may already be collected).
  bool InLine() const { return framing_; }
  // Forgets the line collected so far; the next line starts afresh.
  void Reset();

 private:
  int start_;
  int end_;
  ControlBytes control_;
  bool framing_ = false;
  bool finished_ = false;
  std::string line_;
};

}  // namespace telvar::serial
