/*
 * Decides one inter-engine request with no socket work: the method and path are screened first,
 * the body plus query text is parsed into a message record, the credentials must accept the record
 * with the given login, and only then is the record handed to the poster. Any exception ends in a
 * 500 whose cause stays in failure.
 */
#include "engine/http/message_request.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace telvar {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  const auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

}  // namespace

MessageAnswer HandleMessageRequest(const MessageRequest& request, const TChannelCredentials& credentials,
                                   MessagePoster& poster, TDateTime now) {
  MessageAnswer answer;
  try {
    // Either miss keeps the default 404 answer; so does a document that does not parse, below.
    if (!ContainsNoCase(request.path, "message.xml") || !EqualsNoCase(Trimmed(request.method), "POST")) {
      return answer;
    }
    TCommunicationMessage record(now);
    if (!FromXmlDocument(record, request.parameter_text, now)) return answer;
    // Authorize is given the parsed record as well as the login.
    if (!credentials.Authorize(record, request.username, request.password)) {
      answer.status = kHttpUnauthorized;
      answer.text = kTextUnauthorized;
      return answer;
    }
    if (!poster.Post(record)) {
      // Not taken in (no free sequence number): the sender keeps the message
      // and tries again, as after any failed send.
      answer.status = kHttpServerError;
      answer.text = kTextNotAccepted;
      return answer;
    }
    // The reason text of a 200 is nobody's concern; the sender looks at the code.
    answer.status = kHttpOk;
  } catch (const std::exception& error) {
    answer.status = kHttpServerError;
    answer.text = kTextServerError;
    answer.failure = error.what();
  } catch (...) {
    answer.status = kHttpServerError;
    answer.text = kTextServerError;
    answer.failure = "Unknown exception";
  }
  return answer;
}

}  // namespace telvar
