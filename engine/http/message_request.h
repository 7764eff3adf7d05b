#pragma once
// The inter-engine endpoint "message.xml" without the HTTP server around it:
// one request in, one status and reason text out. The server (http_receiver.h)
// does the socket work and calls HandleMessageRequest once per request, on
// the connection's thread.
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "engine/http/channel_credentials.h"

namespace telvar {

// Something that posts a record into the dispatch list (the engine's `Post`).
// Called from the receiver's connection threads, several at once, without any
// lock of the receiver held; the implementation takes the dispatch list's lock.
class MessagePoster {
 public:
  virtual ~MessagePoster() = default;
  // False when the dispatch list did not take the record in; the sender is
  // then answered 500 so that it sends again later.
  virtual bool Post(TTelvarMessage& record) = 0;
};

inline constexpr int kHttpOk = 200;
inline constexpr int kHttpUnauthorized = 401;
inline constexpr int kHttpNotFound = 404;
inline constexpr int kHttpPayloadTooLarge = 413;
inline constexpr int kHttpTooManyRequests = 429;
inline constexpr int kHttpServerError = 500;

inline constexpr std::string_view kTextNotFound = "Not found!";
inline constexpr std::string_view kTextUnauthorized = "Unauthorized!";
inline constexpr std::string_view kTextTooLarge = "Message document too large!";
inline constexpr std::string_view kTextNotAccepted = "Message not accepted!";
inline constexpr std::string_view kTextTooManyLogins = "Too many failed logins, try again later!";
inline constexpr std::string_view kTextServerError = "Internal server error!";
inline constexpr std::string_view kAuthenticationRealm = "basic";

struct MessageRequest {
  std::string_view method;
  std::string_view path;
  // The body as received, followed by "&" and the query when the URL has one.
  std::string_view parameter_text;
  std::string_view username;
  std::string_view password;
};

struct MessageAnswer {
  int status = kHttpNotFound;
  std::string text{kTextNotFound};
  // Why a 500 happened, for the engine's own log; never sent, since an
  // exception's text can tell a client about the engine's insides.
  std::string failure;
};

// A POST (method trimmed, case ignored) to a path containing "message.xml"
// (case ignored) whose text is a valid message document is checked against
// the channels and, when one matches, posted: 200, or 500 with
// kTextNotAccepted when the dispatch list refuses it. No channel: 401.
// Anything else: 404. An exception: 500 with a fixed text and the exception's
// text in `failure`. Never throws.
MessageAnswer HandleMessageRequest(const MessageRequest& request, const TChannelCredentials& credentials,
                                   MessagePoster& poster, TDateTime now);

}  // namespace telvar
