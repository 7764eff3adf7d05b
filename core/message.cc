/*
 * Turns message records into the pipe text and the XML message document and back, and holds the
 * small text helpers used for origin names, event texts and name comparison. Both readers
 * overwrite the caller's record field by field. They then move the received number into tagnumber
 * for messages and notifications that did not come from a local client, and reject a record whose
 * type is out of range. Only then do they clamp its times to now. The writers use
 * TransmittedNumber to pick which of sequencenumber and tagnumber is sent. CopyMessage assigns
 * whole records but keeps the destination's socket fields and, for queued records, its delivery
 * state.
 */
#include "core/message.h"

#include <cstdarg>
#include <charconv>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/xml.h"
#include "platform/process.h"

namespace telvar {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Trims the bytes up to and including the space at both ends, as the pipe
// text's readers always did.
std::string_view TrimControl(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Accepts a whole decimal int after trimming and dropping one leading '+': " +12 " gives 12, while
// "12x", "" and values beyond int's range give false. On false `out` is left untouched, so callers
// that ignore the result keep the record's earlier value.
bool ParseInt(std::string_view text, int& out) {
  text = TrimControl(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  out = value;
  return true;
}

// A missing or unreadable time gives 0, which lies before 1900, so ClampTimes later replaces it
// with now.
double ParseTimeOrZero(std::string_view text) { return ParseDecimal(TrimControl(text)).value_or(0.0); }

// The number written as sequencenumber: the tag number for replies that did
// not come from a local client (they answer another engine's message, whose
// own number travels as the tag number).
int TransmittedNumber(const TTelvarMessage& r) {
  // For example, a reply of status 34 from a remote engine (pipepid 0) sends tagnumber, while
  // status 18, or any status from a client with pipepid 5, sends sequencenumber.
  if (r.status < kStatusReply || r.pipepid > 0) return r.sequencenumber;
  return r.tagnumber;
}

// Times outside the valid span (NaN, infinities, years before 1900 or after
// 9999) become now, as times in the future do.
void ClampTimes(TTelvarMessage& r, TDateTime now) {
  r.msgtime = CheckedDateTime(r.msgtime, now);
  r.eventtime = CheckedDateTime(r.eventtime, now);
  r.revisetime = CheckedDateTime(r.revisetime, now);
  if (r.msgtime > now) r.msgtime = now;
  if (r.eventtime > now) r.eventtime = now;
  if (r.revisetime > now) r.revisetime = now;
}

// name views the text handed to SplitPairs and is valid only while that text lives; value is an
// owned copy with its outer quotes already removed.
struct Pair {
  std::string_view name;
  std::string value;
};

// Splits pipe text into name/value pairs. A value may hold quoted stretches
// in which "&" does not end the pair; a value that is quoted as a whole loses
// its two quotes.
std::vector<Pair> SplitPairs(std::string_view text) {
  std::vector<Pair> pairs;
  size_t name_start = 0;
  size_t i = 0;
  while (i < text.size()) {
    // Reading a name: up to "=" ("&" belongs to the name).
    size_t equals = text.find('=', i);
    // With no '=' left, any text after the last terminating '&' is ignored.
    if (equals == std::string_view::npos) break;
    // The name runs from just after the previous terminating '&', so "a&b=1&" yields the single
    // name "a&b".
    std::string_view name = text.substr(name_start, equals - name_start);
    size_t value_start = equals + 1;
    bool quoted = false, had_quotes = false;
    size_t j = value_start;
    for (; j < text.size(); ++j) {
      char c = text[j];
      if (c == '"') {
        quoted = !quoted;
        had_quotes = true;
      } else if (c == '&' && !quoted) {
        break;
      }
    }
    if (j >= text.size()) break;  // unterminated: the pair is dropped
    std::string_view value = text.substr(value_start, j - value_start);
    // For example, in eventtext="x&y"& the inner '&' does not end the value, and the value "x&y"
    // loses its outer quotes to give x&y. A value such as a"b keeps its quote, because it does not
    // both start and end with one.
    if (had_quotes && value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // A pair with an empty name, as in "=5&", is skipped. Duplicate names are all kept, and Lookup
    // returns the first of them.
    if (!name.empty()) pairs.push_back(Pair{name, std::string(value)});
    i = j + 1;
    name_start = i;
  }
  return pairs;
}

const std::string* Lookup(const std::vector<Pair>& pairs, std::string_view name) {
  for (const Pair& p : pairs) {
    if (EqualsNoCase(p.name, name)) return &p.value;
  }
  return nullptr;
}

void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string& out, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // Output longer than the 1024-byte buffer is cut to its first 1023 bytes; empty output or an
  // encoding error (n <= 0) appends nothing.
  if (n > 0) out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

}  // namespace

// Only A to Z are folded, by the 32 between the ASCII cases; bytes of 128 and above must match
// exactly, and a length mismatch fails at once.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Each constructor delegates down to the TDateTime one, so the clock is read once and all three
// times start equal.
TTelvarMessage::TTelvarMessage() : TTelvarMessage(platform::SystemClock()) {}
TTelvarMessage::TTelvarMessage(const platform::Clock& clock) : TTelvarMessage(Now(clock)) {}
TTelvarMessage::TTelvarMessage(TDateTime now) : msgtime(now), eventtime(now), revisetime(now) {}

TCommunicationMessage::TCommunicationMessage() : TCommunicationMessage(platform::SystemClock()) {}
TCommunicationMessage::TCommunicationMessage(const platform::Clock& clock) : TCommunicationMessage(Now(clock)) {}
TCommunicationMessage::TCommunicationMessage(TDateTime now) : TTelvarMessage(now), nextattempt(now) {}

void CopyMessage(const TTelvarMessage& from, TTelvarMessage& to) {
  // pipepid and pipeaction are saved before the whole-record assignment overwrites them, and
  // restored after it.
  int pipepid = to.pipepid, pipeaction = to.pipeaction;
  to = from;
  to.pipepid = pipepid;
  to.pipeaction = pipeaction;
}

void CopyMessage(const TCommunicationMessage& from, TCommunicationMessage& to) {
  TDateTime nextattempt = to.nextattempt;
  bool handled = to.handled;
  int retrycount = to.retrycount;
  // The base overload assigns only the TTelvarMessage part, so pipepid and pipeaction are kept as
  // well; the queue fields are then handled one by one.
  CopyMessage(static_cast<const TTelvarMessage&>(from), static_cast<TTelvarMessage&>(to));
  to.driverid = from.driverid;
  to.logondelivery = from.logondelivery;
  to.nextattempt = nextattempt;
  to.handled = handled;
  to.retrycount = retrycount;
}

std::string ToPipeText(const TTelvarMessage& r) {
  std::string out;
  // The fixed 256 covers the field names and numbers; going past the reservation only costs a
  // reallocation.
  out.reserve(256 + r.origincode.size() + r.originname.size() + r.reviser.size() + r.recipient.size() +
              r.eventtext.size());
  // %lf writes six decimals, so 45000.5 goes out as 45000.500000, and a time travels to a
  // millionth of a day, about 0.09 seconds.
  AppendFormat(out, "sequencenumber=%d&msgtime=%lf&type=%d&category=%d&status=%d&timeout=%d", TransmittedNumber(r),
               r.msgtime, r.type, r.category, r.status, r.timeout);
  AppendFormat(out, "&pipepid=%d&pipeaction=%d", r.pipepid, r.pipeaction);
  // Texts go between quotes without escaping. One that holds a quote of its own changes how
  // SplitPairs groups the following '&', so only quote-free texts read back unchanged.
  out += "&origincode=\"";
  out += r.origincode;
  out += "\"&originname=\"";
  out += r.originname;
  out += '"';
  AppendFormat(out, "&revisetime=%lf", r.revisetime);
  out += "&reviser=\"";
  out += r.reviser;
  out += "\"&recipient=\"";
  out += r.recipient;
  out += '"';
  AppendFormat(out, "&eventtime=%lf", r.eventtime);
  out += "&eventtext=\"";
  out += r.eventtext;
  out += '"';
  return out;
}

bool FromPipeText(TTelvarMessage& r, std::string_view text) {
  return FromPipeText(r, text, Now(platform::SystemClock()));
}

bool FromPipeText(TTelvarMessage& r, std::string_view text, TDateTime now) {
  // Trimming and then ensuring a final '&' lets SplitPairs close the last pair, which it would
  // otherwise drop; empty text becomes "&" and yields no pairs.
  std::string line(TrimControl(text));
  if (line.empty() || line.back() != '&') line += '&';
  std::vector<Pair> pairs = SplitPairs(line);
  auto text_of = [&](std::string_view name) -> std::string_view {
    const std::string* v = Lookup(pairs, name);
    return v != nullptr ? std::string_view(*v) : std::string_view();
  };

  // Times, strings, sequencenumber, pipepid and pipeaction are set even when absent (times to 0,
  // strings to empty, sequencenumber to -1, pipe fields to 0). Type, category, status and timeout
  // keep what the record held before the call.
  r.msgtime = ParseTimeOrZero(text_of("msgtime"));
  r.revisetime = ParseTimeOrZero(text_of("revisetime"));
  r.eventtime = ParseTimeOrZero(text_of("eventtime"));
  if (!ParseInt(text_of("sequencenumber"), r.sequencenumber)) r.sequencenumber = -1;
  // Reset here so that only the swap below can give tagnumber a value.
  r.tagnumber = -1;
  ParseInt(text_of("type"), r.type);
  ParseInt(text_of("category"), r.category);
  ParseInt(text_of("status"), r.status);
  ParseInt(text_of("timeout"), r.timeout);
  if (!ParseInt(text_of("pipepid"), r.pipepid)) r.pipepid = 0;
  if (!ParseInt(text_of("pipeaction"), r.pipeaction)) r.pipeaction = 0;
  r.origincode = std::string(text_of("origincode"));
  r.originname = std::string(text_of("originname"));
  r.reviser = std::string(text_of("reviser"));
  r.recipient = std::string(text_of("recipient"));
  r.eventtext = std::string(text_of("eventtext"));

  // Messages and notifications from engines and drivers carry their source's
  // own number, which is the tag number here; only local clients (pipepid > 0)
  // address messages by this engine's sequence number.
  if (r.status < kStatusReply && r.pipepid == 0) {
    r.tagnumber = r.sequencenumber;
    r.sequencenumber = -1;
  }
  // Validity rests on type alone (1 to 4). On false the record has already been overwritten, so
  // its earlier contents are gone.
  if (!r.IsValid()) return false;
  ClampTimes(r, now);
  return true;
}

std::string EscapeXmlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    // Bytes 42 to 59, 61 and 63 to 122 pass unchanged. Every other byte, including 60 and 62 for
    // the angle brackets and all bytes of 128 and above, becomes a decimal reference: a space (32)
    // becomes "&#32;". The longest, "&#255;", needs 7 bytes with its terminator, within the buffer
    // of 8.
    if ((b >= 42 && b <= 59) || b == 61 || (b >= 63 && b <= 122)) {
      out += c;
    } else {
      char buffer[8];
      int n = std::snprintf(buffer, sizeof buffer, "&#%d;", b);
      out.append(buffer, static_cast<size_t>(n));
    }
  }
  return out;
}

std::string ToXmlDocument(const TTelvarMessage& r) {
  // The <origin> element carries originname; origincode, pipepid, pipeaction, reviserid,
  // recipientid and actuatorvalue do not appear in the document.
  std::string out = "<?xml version=\"1.0\"?>\n<orvanetelvar>\n";
  AppendFormat(out,
               "<message sequencenumber=\"%d\" time=\"%lf\" type=\"%d\" category=\"%d\" status=\"%d\" "
               "timeout=\"%d\">\n",
               TransmittedNumber(r), r.msgtime, r.type, r.category, r.status, r.timeout);
  out += "<origin>" + EscapeXmlBytes(r.originname) + "</origin>\n";
  AppendFormat(out, "<event time=\"%lf\">", r.eventtime);
  out += EscapeXmlBytes(r.eventtext) + "</event>\n";
  AppendFormat(out, "<reviser time=\"%lf\">", r.revisetime);
  out += EscapeXmlBytes(r.reviser) + "</reviser>\n";
  out += "<recipient>" + EscapeXmlBytes(r.recipient) + "</recipient>\n";
  out += "</message>\n</orvanetelvar>\n";
  return out;
}

bool FromXmlDocument(TTelvarMessage& r, std::string_view text) {
  return FromXmlDocument(r, text, Now(platform::SystemClock()));
}

bool FromXmlDocument(TTelvarMessage& r, std::string_view text, TDateTime now) {
  // The search covers the whole text, so "<?xml" need not come first. This failing, or the load or
  // element lookup failing, returns before any field is written.
  if (text.find("<?xml") == std::string_view::npos) return false;
  pugi::xml_document document;
  if (!LoadXmlDocument(document, text)) return false;
  pugi::xml_node message = FirstElement(document, "orvanetelvar/message");
  if (!message) return false;

  // A document never comes from a local client, so the pipe fields are zeroed, and the swap below
  // needs no pipepid test, unlike FromPipeText's.
  r.pipepid = 0;
  r.pipeaction = 0;
  r.msgtime = ParseTimeOrZero(ElementAttribute(message, "", "time"));
  if (!ParseInt(ElementAttribute(message, "", "sequencenumber"), r.sequencenumber)) r.sequencenumber = -1;
  r.tagnumber = -1;
  ParseInt(ElementAttribute(message, "", "type"), r.type);
  ParseInt(ElementAttribute(message, "", "category"), r.category);
  ParseInt(ElementAttribute(message, "", "status"), r.status);
  ParseInt(ElementAttribute(message, "", "timeout"), r.timeout);
  if (r.status < kStatusReply) {
    r.tagnumber = r.sequencenumber;
    r.sequencenumber = -1;
  }
  r.origincode = ElementText(message, "origin");
  r.eventtime = ParseTimeOrZero(ElementAttribute(message, "event", "time"));
  r.eventtext = ElementText(message, "event");
  r.revisetime = ParseTimeOrZero(ElementAttribute(message, "reviser", "time"));
  r.reviser = ElementText(message, "reviser");
  r.recipient = ElementText(message, "recipient");
  if (!r.IsValid()) return false;
  ClampTimes(r, now);
  return true;
}

std::string OriginHead(std::string_view text) { return std::string(text.substr(0, text.find('/'))); }

// For example, "L12/x" gives 12 from the characters after the first. The first character itself is
// not checked, so "Q7" gives 7, and from_chars takes a minus sign, so "L-3" gives -3. Overflow,
// trailing non-digits or "lm" in any case give 0.
int OriginNumber(std::string_view origincode) {
  std::string head = OriginHead(origincode);
  if (head.size() < 2 || EqualsNoCase(head, "LM")) return 0;
  int number = 0;
  std::string_view digits = std::string_view(head).substr(1);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return number;
}

int OriginNumber(const TTelvarMessage& record) { return OriginNumber(record.origincode); }

std::string CleanEventText(std::string_view text) {
  // Bytes are taken as signed: 128 and above count as control bytes.
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  // Traced example: "\x01ab\r\ncd " drops the leading run, turns the CR LF run into one space and
  // keeps the final space, giving "ab cd " before the trim makes it "ab cd".
  for (char byte : text) {
    if (static_cast<signed char>(byte) >= 32) {
      out += byte;
      in_run = false;
    } else if (!in_run) {
      in_run = true;
      if (!out.empty()) out += ' ';  // a run at the very start disappears
    }
  }
  // The cut to 255 comes before trimming, so the result is shorter than 255 when the cut leaves
  // spaces at the end.
  if (out.size() > 255) out.resize(255);
  size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  size_t last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}

// "a/b/c/d" gives "a", "b" and "c/d"; "a" fills only first; "a/" gives an empty second and an
// empty rest.
OriginParts SplitOrigin(std::string_view name) {
  OriginParts parts;
  size_t p1 = name.find('/');
  if (p1 == std::string_view::npos) {
    parts.first = std::string(name);
    return parts;
  }
  parts.first = std::string(name.substr(0, p1));
  std::string_view rest = name.substr(p1 + 1);
  size_t p2 = rest.find('/');
  if (p2 == std::string_view::npos) {
    parts.second = std::string(rest);
  } else {
    parts.second = std::string(rest.substr(0, p2));
    parts.rest = std::string(rest.substr(p2 + 1));
  }
  return parts;
}

std::string ComputerName() {
  std::string name = platform::ShortHostName();
  // The cut counts bytes, keeping the first 15.
  if (name.size() > 15) name.resize(15);
  return name;
}

}  // namespace telvar
