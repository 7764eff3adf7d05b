#pragma once
// The native driver: the link from this engine to other engines. Messages for
// its recipients and replies for its monitors are posted, one XML message
// document per HTTP POST, to the remote engine's receiver ("message.xml");
// nothing is ever read from the driver itself, since remote engines post to
// this engine's own receiver.
//
// A TNativeDriver is the driver handle of the module's exports. It has no
// thread and no lock: the engine calls it from the driver's one thread
// (core/driver_abi.h). A send blocks that thread for the whole exchange, at
// most kConnectTimeoutMs to connect and kExchangeTimeoutMs in all, so a dead
// peer cannot hold the driver thread for ever.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/message.h"

namespace telvar {

inline constexpr std::string_view kNativeDriverIdentity = "qx_telvar";
inline constexpr std::string_view kNativeDriverDescription =
    "Native Telvar Driver, for inter Telvar TCP/IP communication";
inline constexpr int kNativeDefaultPort = 4321;
inline constexpr long kConnectTimeoutMs = 5000;
inline constexpr long kExchangeTimeoutMs = 30000;

// The address of a remote engine and this engine's login there; the same for
// a monitor and a recipient. A host written "https://name" is reached over
// TLS (certificate checked against the system's trusted authorities); a plain
// name, or "http://name", over HTTP.
struct TNativeChannelProperties {
  std::string host;
  int port = kNativeDefaultPort;
  std::string user;
  std::string psw;
};

// Reads a property document: defaults (empty host, port 4321) unless the text
// has "<?xml" and its `driver` is "qx_telvar" (case ignored); a port that is
// not a number keeps 4321. Never throws.
TNativeChannelProperties ReadNativeProperties(std::string_view text);
// The property document, one line after the declaration. Every text passes
// the byte-wise escape, so any byte of a host, user or password reads back
// unchanged (ordinary host names are written as they are).
std::string WriteNativeProperties(const TNativeChannelProperties& properties);

// The password of a document may be stored sealed under the machine's key
// (core/config/secret.h), as the configuration keeps its other passwords; a
// password in the clear (documents of older configurations) is used as it is.
// Seal replaces `psw` by its sealed form; false (nothing changed) when the key
// is not usable or the password too long. Open replaces a sealed `psw` by the
// password; false (nothing changed) when the key does not open it.
bool SealNativePassword(TNativeChannelProperties& properties, std::string_view secret_key);
bool OpenNativePassword(TNativeChannelProperties& properties, std::string_view secret_key);

// "http://host:port/message.xml", or https for a host given as "https://name".
std::string MessageUrl(const TNativeChannelProperties& properties);

// Posts `document` with basic authentication; true exactly when the answer is
// 200. Otherwise `error` gets the answer's status line ("HTTP/1.1 401
// Unauthorized") or the client's reason (no connection, time-out). Neither the
// password nor the document ever appears in `error`.
struct PostOptions {
  long connect_ms = kConnectTimeoutMs;
  long exchange_ms = kExchangeTimeoutMs;
  // PEM file of the authorities that HTTPS peers' certificates must chain to;
  // empty: the system's trusted authorities.
  std::string ca_file;
};
bool PostMessageDocument(const TNativeChannelProperties& properties, const std::string& document,
                         std::string& error, const PostOptions& options = {});

// The machine-hive value (section "Software\QARN\qarnTelvar") naming the
// authority file for HTTPS peers: a site with its own certificate authority
// sets it in the installation's machine.ini.
inline constexpr std::string_view kHttpsCaFileValue = "HttpsCaFile";

class TNativeDriver {
 public:
  // `secret_key`: the machine's key, to open sealed passwords of documents.
  explicit TNativeDriver(PostOptions options = {}, std::string secret_key = {})
      : options_(std::move(options)), secret_key_(std::move(secret_key)) {}
  const std::string& LastError() const { return last_error_; }

  // Reads the document and keeps it under the decimal number. False with the
  // last error set when that fails.
  bool AddMonitor(int monitor_number, std::string_view properties);
  bool AddRecipient(int recipient_number, std::string_view properties);

  // The record as a message document to the recipient's engine. True with
  // nothing sent for a recipient that was never added.
  bool SendMessage(int recipient_number, const std::string& origin_name, double event_time, int sequence_number,
                   int type, int category, int status, const std::string& event_text,
                   const std::string& recipient, const std::string& reviser);
  // The reply to the engine of the monitor that the origin code names ("L7/..."
  // is monitor 7; "LM" and unknown codes are monitor 0). True with nothing sent
  // when there is no such monitor.
  bool SendReply(const std::string& origin_code, double message_time, int tag_number, int type, int category,
                 int status, const std::string& event_text, const std::string& reviser);

  const TNativeChannelProperties* FindMonitor(int monitor_number) const;
  const TNativeChannelProperties* FindRecipient(int recipient_number) const;

 private:
  using Channels = std::vector<std::pair<std::string, TNativeChannelProperties>>;
  static const TNativeChannelProperties* Find(const Channels& channels, const std::string& key);
  bool Post(const TNativeChannelProperties& channel, const TTelvarMessage& record);

  // The document's channel with its password opened; throws when it cannot be.
  TNativeChannelProperties ReadChannel(std::string_view properties) const;

  PostOptions options_;
  std::string secret_key_;
  std::string last_error_;
  Channels monitors_;    // key: decimal monitor number
  Channels recipients_;  // key: decimal recipient number, upper-cased
};

}  // namespace telvar
