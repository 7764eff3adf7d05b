/*
 * Text helpers for the modem dialogue, with no I/O of their own. TokenWatch upper-cases each byte
 * into a short rolling buffer and checks its end for the awaited token and for "ERROR", so a
 * caller feeds it one byte at a time until it leaves kWaiting. ParseMessageList walks a list
 * answer from one "+CMGL:" mark to the next, splits each header with SplitHeader and takes the
 * following line as the PDU. An entry is wanted only when its stat is 0 or 1 and AllDigits accepts
 * its index.
 */
#include "drivers/sms/modem_answers.h"

#include <cctype>
#include <algorithm>
#include <charconv>

namespace telvar::sms {
namespace {

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::vector<std::string> SplitHeader(std::string_view header) {
  // Starts with one empty field, so an empty header still gives fields[0]; quote characters are
  // dropped, e.g. 3,"a,b",24 gives "3", "a,b", "24".
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char c : header) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  for (std::string& field : fields) field = std::string(TrimBlanks(field));
  return fields;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

TokenWatch::TokenWatch(std::string_view token) {
  for (char c : token) token_ += Upper(c);
}

TokenWatch::State TokenWatch::Add(char byte) {
  upper_ += Upper(byte);
  // Only the tail can complete a match; keep it short.
  const std::size_t keep = std::max<std::size_t>(token_.size(), 5);
  // At least five characters are kept so "ERROR" can still match. With the token "OK" keep is 5:
  // the buffer grows to 74 characters and is cut back to its last 5, so trimming happens once per
  // 70 bytes.
  if (upper_.size() > 2 * keep + 64) upper_.erase(0, upper_.size() - keep);
  // The answer grows by one byte at a time, so a token that is now contained
  // ends at this byte.
  if (!token_.empty() && EndsWith(upper_, token_)) return State::kFound;
  if (EndsWith(upper_, "ERROR")) return State::kError;
  return State::kWaiting;
}

bool HasListEntries(std::string_view answer) {
  std::string upper;
  for (char c : answer) upper += Upper(c);
  return upper.find("+CMGL:") != std::string::npos;
}

std::vector<ListedMessage> ParseMessageList(std::string_view answer) {
  std::vector<ListedMessage> entries;
  std::string_view rest = answer;
  for (;;) {
    std::size_t mark = rest.find("+CMGL:");
    if (mark == std::string_view::npos) break;
    rest.remove_prefix(std::min(rest.size(), mark + 6 + 1));
    std::size_t header_end = rest.find('\r');
    std::vector<std::string> fields = SplitHeader(rest.substr(0, header_end));
    ListedMessage entry;
    entry.index = fields[0];
    if (fields.size() >= 2) entry.stat = fields[1];
    if (fields.size() >= 3) {
      const std::string& last = fields.back();
      int length = 0;
      auto [end, error] = std::from_chars(last.data(), last.data() + last.size(), length);
      // An empty or partly numeric last field leaves tpdu_length at 0; e.g. header 3,1,,24 gives
      // index "3", stat "1", length 24.
      entry.tpdu_length = error == std::errc() && end == last.data() + last.size() ? length : 0;
    }
    if (fields.size() < 2 || (entry.stat != "0" && entry.stat != "1")) {
      entries.push_back(std::move(entry));
      continue;
    }
    // The PDU is the line after the header: skip past the header's LF, then read up to the next
    // CR; a missing LF leaves an empty PDU.
    std::size_t line_end = rest.find('\n');
    rest.remove_prefix(line_end == std::string_view::npos ? rest.size() : line_end + 1);
    entry.pdu = std::string(rest.substr(0, rest.find('\r')));
    // The index goes back to the modem in the delete command: anything but
    // digits could smuggle a second command into it.
    if (AllDigits(entry.index)) {
      entry.wanted = true;
    } else {
      entry.reason = "index '" + entry.index + "' is not a number";
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace telvar::sms
