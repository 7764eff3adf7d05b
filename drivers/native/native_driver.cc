/*
 * Carries engine messages to remote engines over HTTP. Each monitor and recipient channel is read
 * from its property document, has its sealed password opened with the machine's key, and is kept
 * under its number. SendMessage looks up a recipient channel and SendReply a monitor channel; each
 * fills a TTelvarMessage and posts its XML form to the remote /message.xml with basic
 * authentication. Every failure ends in last_error_ and a false result, while a number with no
 * channel sends nothing and still succeeds.
 */
#include "drivers/native/native_driver.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/config/secret.h"
#include "core/datetime.h"
#include "drivers/toolkit/property_document.h"
#include "platform/clock.h"

namespace telvar {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// libcurl's global set-up is not thread-safe; once per process is enough.
void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The status line of the last answer (a 100 Continue comes before the real one).
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  // Returning the full length tells libcurl the header was consumed; any other value aborts the
  // transfer. Each status line overwrites the one before, so only the final one stays.
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    *static_cast<std::string*>(user) = std::string(line);
  }
  return length;
}

// The body of an answer is of no interest; it is read and dropped.
std::size_t OnBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

// Returns defaults when the text does not load or names another driver, so a foreign document
// yields an empty host and the default port.
TNativeChannelProperties ReadNativeProperties(std::string_view text) {
  TNativeChannelProperties properties;
  try {
    TPropertyDocument document;
    if (!document.Load(text) || !document.IsForDriver(kNativeDriverIdentity)) return properties;
    properties.user = document.Attribute("", "user");
    properties.host = document.Attribute("", "host");
    properties.port = document.WholeAttribute("", "port", properties.port);
    properties.psw = document.Attribute("", "psw");
  } catch (...) {
    // A document that cannot be read leaves what was read so far.
  }
  return properties;
}

// Text fields are XML-escaped. The password is written as it stands in properties, so it goes out
// sealed only if it was sealed before this call.
std::string WriteNativeProperties(const TNativeChannelProperties& properties) {
  return "<?xml version=\"1.0\"?><properties driver=\"" + std::string(kNativeDriverIdentity) + "\" host=\"" +
         EscapeXmlText(properties.host) + "\" port=\"" + std::to_string(properties.port) + "\" user=\"" +
         EscapeXmlText(properties.user) + "\" psw=\"" + EscapeXmlText(properties.psw) + "\"/>\n";
}

bool SealNativePassword(TNativeChannelProperties& properties, std::string_view secret_key) {
  // An empty password, or one already sealed, is left alone and counts as success. If sealing
  // fails, the clear password stays in properties and false is returned.
  if (properties.psw.empty() || IsSealedSecret(properties.psw)) return true;
  std::optional<std::string> sealed = SealSecret(properties.psw, secret_key);
  if (!sealed) return false;
  properties.psw = std::move(*sealed);
  return true;
}

bool OpenNativePassword(TNativeChannelProperties& properties, std::string_view secret_key) {
  // On failure psw is left as it was and false is returned.
  std::optional<std::string> plain = OpenSecret(properties.psw, secret_key);
  if (!plain) return false;
  properties.psw = std::move(*plain);
  return true;
}

std::string MessageUrl(const TNativeChannelProperties& properties) {
  std::string_view host = properties.host;
  std::string scheme = "http://";
  if (StartsWithNoCase(host, "https://")) {
    scheme = "https://";
    host.remove_prefix(8);
  } else if (StartsWithNoCase(host, "http://")) {
    host.remove_prefix(7);
  }
  while (!host.empty() && host.back() == '/') host.remove_suffix(1);
  return scheme + std::string(host) + ":" + std::to_string(properties.port) + "/message.xml";
}

bool PostMessageDocument(const TNativeChannelProperties& properties, const std::string& document,
                         std::string& error, const PostOptions& options) {
  // libcurl must be set up globally before the first easy handle is created.
  InitialiseCurlOnce();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    error = "Cannot create an HTTP client";
    return false;
  }
  CURL* handle = curl.get();
  const std::string url = MessageUrl(properties);
  std::string status_line;
  // libcurl writes a readable message here when perform fails; the buffer starts zeroed so an
  // unused one can be recognised.
  char curl_error[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(curl_slist_append(nullptr, "Content-Type: text/xml"));
  // No "Expect: 100-continue" round trip before the body.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // driver threads: no SIGALRM for time-outs
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, options.connect_ms);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, options.exchange_ms);
  curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(handle, CURLOPT_USERNAME, properties.user.c_str());
  // The password must already be opened at this point; a still-sealed one would be sent as it is.
  curl_easy_setopt(handle, CURLOPT_PASSWORD, properties.psw.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // POSTFIELDS does not copy the body, so document must stay alive until perform returns. Taking
  // it by reference for the whole call ensures this.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, document.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(document.size()));
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &status_line);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, curl_error);
  // Without ca_file, libcurl uses its default certificate store.
  if (!options.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file.c_str());
  // Each send stands alone: no connection is kept for the next one.
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    error = curl_error[0] != '\0' ? std::string(curl_error) : std::string(curl_easy_strerror(code));
    return false;
  }
  long response_code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response_code);
  // Only 200 counts as delivered. Any other status, for example 401, fails with the status line
  // OnHeader kept, or with the bare number when no line was seen.
  if (response_code == 200) return true;
  error = status_line.empty() ? "HTTP status " + std::to_string(response_code) : status_line;
  return false;
}

// Throws when the password cannot be opened, so AddMonitor and AddRecipient reject the channel and
// put the message in last_error_.
TNativeChannelProperties TNativeDriver::ReadChannel(std::string_view properties) const {
  TNativeChannelProperties channel = ReadNativeProperties(properties);
  if (!OpenNativePassword(channel, secret_key_)) {
    throw std::runtime_error("The password of the channel to " + channel.host +
                             " cannot be opened with this machine's ConfigSecretKey");
  }
  return channel;
}

bool TNativeDriver::AddMonitor(int monitor_number, std::string_view properties) {
  try {
    // Channels are appended, not replaced: a second AddMonitor with the same number is kept too,
    // but Find returns the first one.
    monitors_.emplace_back(std::to_string(monitor_number), ReadChannel(properties));
    return true;
  } catch (const std::exception& error) {
    last_error_ = error.what();
    return false;
  }
}

bool TNativeDriver::AddRecipient(int recipient_number, std::string_view properties) {
  try {
    // Decimal digits have no case; the key is upper-cased all the same.
    std::string key = std::to_string(recipient_number);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
    recipients_.emplace_back(std::move(key), ReadChannel(properties));
    return true;
  } catch (const std::exception& error) {
    last_error_ = error.what();
    return false;
  }
}

// Linear search by decimal key; the first channel added under a key wins.
const TNativeChannelProperties* TNativeDriver::Find(const Channels& channels, const std::string& key) {
  for (const auto& [channel_key, properties] : channels) {
    if (channel_key == key) return &properties;
  }
  return nullptr;
}

const TNativeChannelProperties* TNativeDriver::FindMonitor(int monitor_number) const {
  return Find(monitors_, std::to_string(monitor_number));
}

const TNativeChannelProperties* TNativeDriver::FindRecipient(int recipient_number) const {
  return Find(recipients_, std::to_string(recipient_number));
}

bool TNativeDriver::Post(const TNativeChannelProperties& channel, const TTelvarMessage& record) {
  std::string error;
  if (PostMessageDocument(channel, ToXmlDocument(record), error, options_)) return true;
  last_error_ = error;
  return false;
}

bool TNativeDriver::SendMessage(int recipient_number, const std::string& origin_name, double event_time,
                                int sequence_number, int type, int category, int status,
                                const std::string& event_text, const std::string& recipient,
                                const std::string& reviser) {
  try {
    const TNativeChannelProperties* channel = FindRecipient(recipient_number);
    // A recipient with no channel here gets nothing sent, and the call still succeeds.
    if (channel == nullptr) return true;
    // The record is stamped from the system clock, and then its event time is replaced by the
    // caller's.
    TTelvarMessage record(platform::SystemClock());
    record.eventtime = event_time;
    record.sequencenumber = sequence_number;
    record.type = type;
    record.category = category;
    record.status = status;
    record.originname = origin_name;
    record.eventtext = event_text;
    record.recipient = recipient;
    record.reviser = reviser;
    return Post(*channel, record);
  } catch (const std::exception& error) {
    last_error_ = std::string("Failed to send message, exception: ") + error.what();
    return false;
  }
}

bool TNativeDriver::SendReply(const std::string& origin_code, double message_time, int tag_number, int type,
                              int category, int status, const std::string& event_text,
                              const std::string& reviser) {
  try {
    TTelvarMessage record(platform::SystemClock());
    record.eventtime = message_time;
    record.tagnumber = tag_number;
    record.type = type;
    record.category = category;
    record.status = status;
    record.origincode = origin_code;
    record.originname = origin_code;
    record.eventtext = event_text;
    record.reviser = reviser;
    // The monitor is chosen by the number OriginNumber reads from origin_code, which also fills
    // both origin fields. A code with no matching monitor sends nothing and succeeds.
    const TNativeChannelProperties* channel = FindMonitor(OriginNumber(origin_code));
    if (channel == nullptr) return true;
    return Post(*channel, record);
  } catch (const std::exception& error) {
    last_error_ = error.what();
    return false;
  }
}

}  // namespace telvar
