#pragma once
// The message record: one alarm, warning, hint, heartbeat, notification or
// reply, as every program and driver module of the system sees it, and its two
// text encodings (the pipe text of local clients and the XML message document
// that engines post to each other).
//
// Records are values. Moving a record between lists copies it with
// CopyMessage, which leaves the destination's pipepid and pipeaction alone.
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "platform/clock.h"

namespace telvar {

// `type`
inline constexpr int kTypeError = 1;
inline constexpr int kTypeWarning = 2;
inline constexpr int kTypeHint = 3;
inline constexpr int kTypeHeartbeat = 4;

// `category`
inline constexpr int kCategoryOperator = 1;
inline constexpr int kCategorySupport = 2;
inline constexpr int kCategoryResearch = 3;
inline constexpr int kCategoryManager = 4;

// `status`: the low four bits carry the kind; 16 marks a notification and 32
// a reply of that kind. 0 is a new message (or a new text for an open one).
inline constexpr int kStatusNew = 0;
inline constexpr int kStatusNotification = 16;
inline constexpr int kStatusReply = 32;
inline constexpr int kKindActionTaken = 1;
inline constexpr int kKindSolved = 2;
inline constexpr int kKindCancelled = 3;
inline constexpr int kKindRejected = 4;
inline constexpr int kKindDispatched = 5;
// Status 21 ("dispatched" notification) is turned into 0 at the driver boundary.
inline constexpr int kStatusDispatchedNotification = kStatusNotification + kKindDispatched;

inline constexpr int StatusKind(int status) { return status & 0x0F; }

// `pipeaction`: requests and answers of the local socket protocol.
inline constexpr int kPipeAccept = 16;        // request: accept this record
inline constexpr int kPipeAccepted = 17;      // answer: accepted, sequencenumber set
inline constexpr int kPipeQuery = 32;         // request: tell me about a message
inline constexpr int kPipeQueryAnswer = 33;   // answer: the matching message
inline constexpr int kPipeFetch = 48;         // request: next record of my queue
inline constexpr int kPipeFetchRecord = 49;   // answer: a queued record
inline constexpr int kPipeQueueEmpty = 50;    // answer: the queue is empty
inline constexpr int kPipeQueueCreated = 51;  // answer: a queue was made for you

struct TTelvarMessage {
  // A new record: msgtime read once from the clock and copied into eventtime
  // and revisetime.
  TTelvarMessage();
  explicit TTelvarMessage(const platform::Clock& clock);
  explicit TTelvarMessage(TDateTime now);

  bool IsValid() const { return type >= kTypeError && type <= kTypeHeartbeat; }

  int pipepid = 0;
  int pipeaction = 0;
  TDateTime msgtime = 0;
  int sequencenumber = -1;
  int status = kStatusNew;
  int type = kTypeError;
  int category = kCategorySupport;
  int timeout = 900;  // seconds
  std::string origincode = "LM";
  std::string originname = "Local Monitor";
  int tagnumber = -1;  // from another engine: the sender's own sequence number
  TDateTime eventtime = 0;
  std::string eventtext;
  TDateTime revisetime = 0;
  int reviserid = -1;
  std::string reviser;
  int recipientid = 0;
  std::string recipient;
  int actuatorvalue = 0;  // the recipient's open count, this message included
};

// A message record in one of the engine's queues.
struct TCommunicationMessage : TTelvarMessage {
  TCommunicationMessage();
  explicit TCommunicationMessage(const platform::Clock& clock);
  explicit TCommunicationMessage(TDateTime now);

  int driverid = 0;
  TDateTime nextattempt = 0;  // not handed to the driver before this time
  bool handled = false;
  int retrycount = 0;
  bool logondelivery = false;  // record the delivery in the history when handled
};

// Copies every field but pipepid and pipeaction, which keep the destination's values.
void CopyMessage(const TTelvarMessage& from, TTelvarMessage& to);
// As above, plus driverid and logondelivery; the destination keeps its own
// nextattempt, handled flag and retry count.
void CopyMessage(const TCommunicationMessage& from, TCommunicationMessage& to);

// The pipe text: "sequencenumber=..&msgtime=..&..." (one line, no escaping).
std::string ToPipeText(const TTelvarMessage& record);
// Parses pipe text into `record`; true when the result is valid. Fields the
// text does not name keep their defaults as described per field. Times later
// than `now` are set back to `now`.
bool FromPipeText(TTelvarMessage& record, std::string_view text, TDateTime now);
bool FromPipeText(TTelvarMessage& record, std::string_view text);

// The XML message document engines post to each other; every byte outside a
// safe set is written as a character reference.
std::string ToXmlDocument(const TTelvarMessage& record);
// Parses a message document into `record`; true when valid. Without "<?xml"
// the record is left untouched. originname keeps its value; the sender's
// origin name becomes origincode.
bool FromXmlDocument(TTelvarMessage& record, std::string_view text, TDateTime now);
bool FromXmlDocument(TTelvarMessage& record, std::string_view text);

// The byte-wise escape of message documents.
std::string EscapeXmlBytes(std::string_view text);

// The number of the monitor that raised the record: "L12/..." gives 12; "LM",
// heads shorter than two characters and non-numbers give 0.
int OriginNumber(const TTelvarMessage& record);
int OriginNumber(std::string_view origincode);
// The text before the first "/", or the whole text.
std::string OriginHead(std::string_view text);
// A one-line text of at most 255 characters: runs of control bytes and bytes
// of 128 and above become one space (dropped at the start), spaces trimmed.
std::string CleanEventText(std::string_view text);

struct OriginParts {
  std::string first, second, rest;
};
// Splits an origin name at its first and second "/".
OriginParts SplitOrigin(std::string_view originname);

// The computer name: the short host name, at most 15 characters; empty on failure.
std::string ComputerName();

// Case-insensitive comparison of ASCII letters, byte-wise otherwise.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace telvar
