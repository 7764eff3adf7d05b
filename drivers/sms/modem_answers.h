#pragma once
// Parsing of modem answers (GSM 07.05 in PDU mode). Pure functions on the
// answer text; no I/O.
#include <string>
#include <string_view>
#include <vector>

namespace telvar::sms {

// Looks for a token in an answer that grows byte by byte, the way the link
// reads it: after each byte, success when the upper-cased answer now holds
// the token, failure when it holds "ERROR".
class TokenWatch {
 public:
  enum class State { kWaiting, kFound, kError };
  explicit TokenWatch(std::string_view token);
  State Add(char byte);

 private:
  std::string token_;
  std::string upper_;
};

// One entry of an "at+cmgl" answer.
struct ListedMessage {
  std::string index;     // the storage index, only digits when `wanted`
  std::string stat;      // 0 received unread, 1 received read, 2 stored unsent, 3 stored sent
  int tpdu_length = 0;   // the last header field when there are 3 or more; 0 when not a number
  std::string pdu;       // hex text
  // Received (stat 0 or 1) and to be decoded and deleted. Entries that are
  // not wanted stay in the modem; `reason` says why when the entry is broken.
  bool wanted = false;
  std::string reason;
};

// The entries of a list answer, in the order of the answer. Each entry
// starts after "+CMGL:" and one more character; its header runs to the next
// CR and splits at "," (double quotes group a field); its PDU is the line
// after the header.
std::vector<ListedMessage> ParseMessageList(std::string_view answer);

// The upper-cased answer holds "+CMGL:".
bool HasListEntries(std::string_view answer);

}  // namespace telvar::sms
