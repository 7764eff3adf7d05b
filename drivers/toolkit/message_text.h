#pragma once
// Message texts for people: the reference with its check digit that a person
// quotes in a reply, the one-line sentence a driver sends, and the parsing of
// a person's reply. Pure functions; any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "core/message.h"
#include "drivers/toolkit/script_host.h"

namespace telvar {

// The sequence number with its check digit appended: the digit sum of the
// decimal form modulo 10 (a minus sign counts 0). 123 gives 1236, 5 gives 55.
std::int64_t MessageReference(int sequencenumber);

// The inverse of MessageReference: -1 when the reference has fewer than two
// digits, its last digit is not the check digit of the others, or the others
// are not a number of the int range.
int SequenceNumberFromReference(std::int64_t reference);

// "OPERATOR", "SUPPORT", "R&D" or "MANAGER" (nothing for another category),
// then " ERROR", " WARNING" or " HINT" (nothing for another type).
std::string CategoryAndTypeWords(int category, int type);

// The one-line text a driver sends to a person: unless `short_form`, the
// reference and a blank; for statuses 17 to 20 the acting party (reviser, or
// the head of the origin name) and what it did; otherwise, unless short, the
// category and type words; the event text; unless short, ", " and the origin
// name when there is one. Cleaned to one line of at most 255 characters.
std::string MessageSentence(const TTelvarMessage& message, bool short_form);

// Reads a person's reply ("1236 ACT"): sets `sequencenumber` and `status` of
// `message` (33 action taken, 36 rejected, 34 solved) and returns true when
// the reply names a message. A keyword ACT, REJ or SOL counts from the third
// character on, preceded by the reference of the message. Otherwise
// `sequencenumber` becomes -1, `status` 0 and the result is false. The reply
// is outside input: any byte string is accepted.
bool ParseReply(TTelvarMessage& message, std::string_view reply);

// "yyyy/mm/dd hh:nn:ss, " of a date-time: the head of a sentence a driver
// sends (MessageSentence follows it).
std::string TimePrefix(TDateTime value);

// The arguments of a recipient's format function for `message` and the text
// that would be sent without it: the event time's parts, the message's
// reference, type, category, its status without the kind bits (status & 15),
// origin name, event text, recipient and reviser.
TFormatArguments FormatArgumentsOf(const TTelvarMessage& message, std::string output_text);

}  // namespace telvar
