/*
 * Builds the texts a driver sends to people and reads their replies. MessageReference appends a
 * check digit to a sequence number, and SequenceNumberFromReference undoes it. ParseReply looks
 * for a keyword preceded by such a reference, so a reply can name a message only by the reference
 * that the long form of MessageSentence puts in front. FormatArgumentsOf hands the same reference
 * and the message's fields to a format script.
 */
#include "drivers/toolkit/message_text.h"

#include <charconv>
#include <climits>
#include <cstdio>

#include "drivers/toolkit/text_reading.h"

namespace telvar {
namespace {

// Non-digit bytes add nothing, so the minus sign of a negative number is skipped.
int DigitSum(std::string_view digits) {
  int sum = 0;
  for (char c : digits) {
    if (c >= '0' && c <= '9') sum += c - '0';
  }
  return sum;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A reply names a message by its reference; sequence numbers run from 1.
constexpr int kFirstSequenceNumber = 1;

}  // namespace

std::int64_t MessageReference(int sequencenumber) {
  std::int64_t number = sequencenumber;
  std::int64_t check = DigitSum(std::to_string(number)) % 10;
  // For a negative number the check digit is subtracted, so it still ends the decimal form: -12
  // gives -123.
  return number < 0 ? number * 10 - check : number * 10 + check;
}

int SequenceNumberFromReference(std::int64_t reference) {
  const std::string text = std::to_string(reference);
  const std::string_view head = std::string_view(text).substr(0, text.size() - 1);
  // A single digit (7), or a minus sign and one digit (-7), leaves no sequence number to check.
  if (head.empty() || head == "-") return -1;
  if (DigitSum(head) % 10 != text.back() - '0') return -1;
  int result = 0;
  // A head beyond the int range, such as ten nines, fails here with an out-of-range error.
  auto [end, error] = std::from_chars(head.data(), head.data() + head.size(), result);
  if (error != std::errc() || end != head.data() + head.size()) return -1;
  return result;
}

std::string CategoryAndTypeWords(int category, int type) {
  std::string words;
  switch (category) {
    case kCategoryOperator: words = "OPERATOR"; break;
    case kCategorySupport: words = "SUPPORT"; break;
    case kCategoryResearch: words = "R&D"; break;
    case kCategoryManager: words = "MANAGER"; break;
    default: break;
  }
  switch (type) {
    case kTypeError: words += " ERROR"; break;
    case kTypeWarning: words += " WARNING"; break;
    case kTypeHint: words += " HINT"; break;
    default: break;
  }
  return words;
}

std::string MessageSentence(const TTelvarMessage& message, bool short_form) {
  std::string sentence;
  if (!short_form) sentence = std::to_string(MessageReference(message.sequencenumber)) + " ";
  const std::string party = message.reviser.empty() ? OriginHead(message.originname) : message.reviser;
  switch (message.status) {
    case kStatusNotification + kKindActionTaken: sentence += party + " is taking action, "; break;
    case kStatusNotification + kKindSolved: sentence += party + " has resolved the alarm, "; break;
    case kStatusNotification + kKindCancelled: sentence += party + " has cancelled the alarm, "; break;
    case kStatusNotification + kKindRejected:
      sentence += party + " has rejected the alarm (could not take action), ";
      break;
    default:
      // Every other status gets the category and type words instead of an acting party, and only
      // in the long form.
      if (!short_form) sentence += CategoryAndTypeWords(message.category, message.type) + ", ";
      break;
  }
  sentence += message.eventtext;
  if (!short_form && !message.originname.empty()) sentence += ", " + message.originname;
  return CleanEventText(sentence);
}

bool ParseReply(TTelvarMessage& message, std::string_view reply) {
  struct Keyword {
    std::string_view word;
    int status;
  };
  static constexpr Keyword kKeywords[] = {{"ACT", kStatusReply + kKindActionTaken},
                                          {"REJ", kStatusReply + kKindRejected},
                                          {"SOL", kStatusReply + kKindSolved}};
  // Both fields are reset first, so a reply that names no message leaves them defined.
  message.sequencenumber = -1;
  message.status = kStatusNew;
  const std::string text = UpperCaseText(TrimLeftBlanks(reply));
  // Keywords are tried in this order, not in order of position. In "1236 SOL 55 ACT" the ACT check
  // runs first and finds 55, so the reply reads as ACT for message 5.
  for (const Keyword& keyword : kKeywords) {
    // A keyword in the first two characters has no room for a reference.
    for (size_t at = text.find(keyword.word, 2); at != std::string::npos; at = text.find(keyword.word, at + 1)) {
      std::string_view before = TrimRightBlanks(std::string_view(text).substr(0, at));
      size_t digits = before.size();
      while (digits > 0 && IsDigit(before[digits - 1])) --digits;
      std::string_view number_text = before.substr(digits);
      std::int64_t reference = -1;
      auto [end, error] = std::from_chars(number_text.data(), number_text.data() + number_text.size(), reference);
      // An empty run of digits, or one too long for 64 bits, becomes -1, which
      // SequenceNumberFromReference rejects.
      if (number_text.empty() || error != std::errc() || end != number_text.data() + number_text.size()) {
        reference = -1;
      }
      int sequencenumber = SequenceNumberFromReference(reference);
      // A reference that checks but gives 0 or less (00) names no message, and the search goes on
      // with the next occurrence.
      if (sequencenumber >= kFirstSequenceNumber) {
        message.sequencenumber = sequencenumber;
        message.status = keyword.status;
        return true;
      }
    }
  }
  message.sequencenumber = -1;
  return false;
}

std::string TimePrefix(TDateTime value) {
  CivilDateTime t = DecodeDateTime(value);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d, ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buffer;
}

TFormatArguments FormatArgumentsOf(const TTelvarMessage& message, std::string output_text) {
  CivilDateTime t = DecodeDateTime(message.eventtime);
  TFormatArguments arguments;
  arguments.output_text = std::move(output_text);
  arguments.year = t.year;
  arguments.month = t.month;
  arguments.day = t.day;
  arguments.hour = t.hour;
  arguments.minute = t.minute;
  arguments.second = t.second;
  // The script receives the reference a person would quote, not the bare sequence number.
  arguments.sequencenumber = static_cast<int>(MessageReference(message.sequencenumber));
  arguments.type = message.type;
  arguments.category = message.category;
  // Only the low four bits stay: a solved reply, 34, gives 2.
  arguments.status = message.status & 15;
  arguments.origin = message.originname;
  arguments.eventtext = message.eventtext;
  arguments.recipient = message.recipient;
  arguments.reviser = message.reviser;
  return arguments;
}

}  // namespace telvar
