#pragma once
// TSmsDriver: the state behind one handle of the SMS driver module. It turns
// short messages from alarm transmitters (monitors) into message records,
// the answers of people ("1236 ACT") into replies, and sends the engine's
// messages to mobile phones (recipients).
//
// Contract:
//  - Configuration (AddMonitor, AddMonitorTag, AddRecipient) comes first, from
//    one thread; Start, the reads, SendMessage and Stop come from the driver
//    thread afterwards. No locks: one thread at a time.
//  - Polls and sends open a link to the modem, initialise it, do the one
//    operation and free the link again; they block the calling thread for the
//    whole exchange (tens of seconds when the modem is silent).
//  - Methods may throw on exhausted memory only; the module's exports catch.
//    Failures are false results with LastError() set in the words users see.
//  - Times: record times are local date-times from the clock; the polling
//    interval is measured on the clock's monotonic ticks, so a change of the
//    wall time (daylight saving) neither stops nor hurries the polls.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/message.h"
#include "drivers/sms/sms_documents.h"
#include "drivers/sms/sms_link.h"
#include "drivers/toolkit/read_cycle.h"
#include "drivers/toolkit/script_host.h"
#include "drivers/toolkit/tag_matching.h"
#include "platform/clock.h"

namespace telvar::sms {

// The text a recipient gets for `message` before its format script: the
// heartbeat text for a heartbeat; with fixed texts the alarm text (new,
// rejected, dispatch) or the solve text (solved, cancelled, and only while
// `actuator_value`, the recipient's open count, is 1 or less); otherwise the
// event time and the message sentence. Empty: nothing is sent. The recipient
// dialog's format test shows the same text.
std::string OutgoingText(const RecipientProperties& recipient, const TTelvarMessage& message, int actuator_value);

// The link of one operation as the driver makes it: a TCP connection to host
// and tcpport when the port name is empty, else the serial port. Null with
// the reason in *error when the port cannot be opened.
std::unique_ptr<TSms> OpenSmsLink(const DriverProperties& properties, const platform::Clock& clock,
                                  std::string* error);

class TSmsDriver {
 public:
  // Makes the link of one operation: null with the reason in *error when no
  // link can be made. The default opens the serial port of the properties, or
  // a TCP connection to host and tcpport when the port name is empty.
  using LinkOpener = std::function<std::unique_ptr<TSms>(const DriverProperties&, std::string* error)>;

  TSmsDriver(std::string_view driver_document, const platform::Clock& clock, LinkOpener opener = {});
  ~TSmsDriver();

  bool AddMonitor(int monitor_number, std::string_view document);
  // Inserts the tag so that matching tries tags with the greater filter
  // words first and, among equal filters, the deeper tag path first.
  bool AddMonitorTag(int monitor_number, int tag_number, std::string_view document, std::string_view tag_path);
  bool AddRecipient(int recipient_number, std::string_view document);

  // Starts the script host when scripting is on (a fresh one each time).
  bool Start();
  bool Stop();

  // Polls the modem when the interval has passed, then hands out the oldest
  // pending message. `present` tells whether `record` was filled. Between
  // polls: the result of the last poll, nothing handed out.
  bool ReadFirstMessage(TTelvarMessage& record, bool& present);
  bool ReadNextMessage(TTelvarMessage& record, bool& present);
  // The oldest pending reply: recipientid, msgtime, sequencenumber, status.
  bool ReadNextReply(TTelvarMessage& record, bool& present);

  // Sends `message` (eventtime, sequencenumber, type, category, status,
  // originname, eventtext, recipient, reviser) to the recipient. True when
  // sent, and when there is nothing to send (unknown recipient, no text).
  bool SendMessage(int recipient_number, int actuator_value, const TTelvarMessage& message);

  const std::string& LastError() const { return last_error_; }
  void SetLastError(std::string text) { last_error_ = std::move(text); }
  const DriverProperties& Properties() const { return properties_; }
  const std::string& ScriptSource() const { return script_source_; }

 private:
  using Tags = TTagMatcher<MonitorTagProperties>;
  struct Monitor {
    MonitorProperties properties;
    std::string short_phone;
    Tags tags;
  };
  struct Recipient {
    RecipientProperties properties;
    std::string short_phone;
  };

  Monitor* FindMonitor(const std::string& key);
  Recipient* FindRecipient(const std::string& key);
  bool Poll();
  void Process(const SMS_DATA& sms);
  void ProcessFromMonitor(const std::string& key, Monitor& monitor, const std::string& text);
  void ProcessFromRecipients(const std::string& sender, const std::string& text);
  // Runs TransformMessage<name> on `text`; on an error `text` stays and the
  // error goes into the last error.
  void Transform(const std::string& name, std::string& text);
  // Open link, initialise the modem, submit; the link's error as last error.
  bool SendSms(const std::string& phone, const std::string& text);
  std::unique_ptr<TSms> OpenLink(std::string* error);

  DriverProperties properties_;
  const platform::Clock& clock_;
  LinkOpener opener_;
  std::string last_error_;
  std::vector<std::pair<std::string, Monitor>> monitors_;      // insertion order
  std::vector<std::pair<std::string, Recipient>> recipients_;  // insertion order
  std::deque<TTelvarMessage> pending_messages_;
  std::deque<TTelvarMessage> pending_replies_;
  TPollRhythm poll_rhythm_;
  std::string script_source_;
  std::unique_ptr<TScriptHost> script_host_;
};

}  // namespace telvar::sms
