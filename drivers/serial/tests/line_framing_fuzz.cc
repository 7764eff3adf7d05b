// Device bytes framed into lines and texts encoded into outgoing lines.
// Input: start and end character (two bytes, 0xFF: none), then the bytes.
// Framed lines never exceed the length limit, never hold the end character
// and, in the receive threads' mode, no control byte; an encoded line is
// framed back into the same single line when its text has no byte that the
// framing would take for an end or drop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "drivers/serial/line_framing.h"

using telvar::serial::EncodeOutgoingLine;
using telvar::serial::kMaxLineLength;
using telvar::serial::LineFramer;

namespace {

void Frame(std::string_view bytes, int start, int end, LineFramer::ControlBytes control) {
  LineFramer framer(start, end, control);
  for (char c : bytes) {
    const LineFramer::Result result = framer.Push(static_cast<unsigned char>(c));
    const std::string& line = framer.Line();
    if (line.size() > kMaxLineLength) std::abort();
    if (result != LineFramer::Result::kLine) continue;
    // (A control byte kept as '?' may equal an end character '?'.)
    const bool question_end = control == LineFramer::ControlBytes::kQuestionMark && end == '?';
    if (end >= 0 && !question_end && line.find(static_cast<char>(end)) != std::string::npos) std::abort();
    if (control == LineFramer::ControlBytes::kDrop) {
      for (char k : line)
        if (static_cast<unsigned char>(k) < 32) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int start = data[0] == 0xFF ? -1 : data[0];
  const int end = data[1] == 0xFF ? -1 : data[1];
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  Frame(bytes, start, end, LineFramer::ControlBytes::kDrop);
  Frame(bytes, start, end, LineFramer::ControlBytes::kQuestionMark);

  const std::string encoded = EncodeOutgoingLine(bytes, start, end);
  // Plain printable text without backslashes goes out as it is, between the
  // start and end characters, and frames back to itself.
  bool plain = end >= 32 || end < 0 ? false : true;
  for (char c : bytes) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 0x7F || c == '\\' || u == start) plain = false;
  }
  if (plain && !bytes.empty() && start < 0) {
    if (encoded != std::string(bytes) + static_cast<char>(end)) std::abort();
    LineFramer framer(start, end, LineFramer::ControlBytes::kDrop);
    LineFramer::Result last = LineFramer::Result::kMore;
    for (char c : encoded) last = framer.Push(static_cast<unsigned char>(c));
    if (bytes.size() <= kMaxLineLength && (last != LineFramer::Result::kLine || framer.Line() != bytes)) std::abort();
  }
  return 0;
}
