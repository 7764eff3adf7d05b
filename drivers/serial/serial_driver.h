#pragma once
// TSerialDriver: the state behind one handle of the serial driver module. It
// matches the lines of ASCII devices against the channel filters of its
// monitors and recipients (a monitor's line becomes a message, a recipient's
// line a reply) and writes the engine's messages to the device as lines.
//
// Two modes:
//  - event mode: the device sends on its own; a receive thread (serial port or
//    TCP client) or a TCP server (one thread per connection) collects lines
//    into the received lines, and the read calls process them;
//  - command mode: the device answers on request only; no thread runs, and
//    every polling interval the driver sends each tag's command and turns the
//    answer into a message.
//
// Contract:
//  - Configuration (AddMonitor, AddMonitorTag, AddRecipient) comes first, from
//    one thread, and is refused while the driver is started. Start, the reads,
//    SendMessage, Stop and IsShutdownAllowed come from the driver thread.
//  - The receive threads share only the received lines, the outgoing lines
//    and the current connection (serial_data_thread.h, each under its own
//    lock); everything else belongs to the driver thread.
//  - Reads and writes wait with poll() and deadlines (LinkTimings); command
//    exchanges and queued writes block the calling thread for up to four
//    times the line time-out.
//  - Methods may throw on exhausted memory only; the module's exports catch.
//    Failures are false results with LastError() in the words users see.
//  - Times: record times are local date-times from the clock; the polling
//    interval is measured on the clock's monotonic ticks.
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.h"
#include "drivers/serial/driver_properties.h"
#include "drivers/serial/serial_data_link.h"
#include "drivers/serial/serial_data_thread.h"
#include "drivers/serial/serial_documents.h"
#include "drivers/toolkit/read_cycle.h"
#include "drivers/toolkit/script_host.h"
#include "drivers/toolkit/tag_matching.h"
#include "platform/clock.h"

namespace telvar::serial {

class TSerialDriver {
 public:
  TSerialDriver(std::string_view driver_document, const platform::Clock& clock, LinkTimings timings = {});
  ~TSerialDriver();
  TSerialDriver(const TSerialDriver&) = delete;
  TSerialDriver& operator=(const TSerialDriver&) = delete;

  // Inserts the monitor among the channels: before the first channel whose
  // filter words (joined by line breaks, in their sorted order) compare below
  // its own, so the channel with the higher filter text is tried first.
  bool AddMonitor(int monitor_number, std::string_view document);
  // Orders tags as the SMS driver does (greater filter words first, then the
  // deeper path). The tag number is kept for single tags and in command mode.
  bool AddMonitorTag(int monitor_number, int tag_number, std::string_view document, std::string_view tag_path);
  bool AddRecipient(int recipient_number, std::string_view document);

  // Stops, starts the script host when scripting is on, makes the data link
  // and, in event mode, the receive thread or the TCP server.
  bool Start();
  bool Stop();

  // Command mode: polls when due; event mode: processes the received lines.
  // Then hands out the oldest pending message; `present` tells whether
  // `record` was filled.
  bool ReadFirstMessage(TTelvarMessage& record, bool& present);
  bool ReadNextMessage(TTelvarMessage& record, bool& present);
  // Event mode: processes the received lines; then the oldest pending reply
  // (recipientid, msgtime, sequencenumber, status).
  bool ReadFirstReply(TTelvarMessage& record, bool& present);
  bool ReadNextReply(TTelvarMessage& record, bool& present);

  // Writes the recipient's text for `message` (eventtime, sequencenumber,
  // type, category, status, originname, eventtext, recipient, reviser). True
  // when written and when there is nothing to write (unknown recipient, no
  // text, TCP server mode).
  bool SendMessage(int recipient_number, int actuator_value, const TTelvarMessage& message);

  // Command mode: true; event mode: true when no line is queued and nothing
  // is pending.
  bool IsShutdownAllowed() const;

  const std::string& LastError() const { return last_error_; }
  void SetLastError(std::string text) { last_error_ = std::move(text); }
  const DriverProperties& Properties() const { return properties_; }
  const std::string& ScriptSource() const { return script_source_; }
  // The listening port in TCP server mode while started (0 otherwise); lets a
  // document with tcpport 0 listen on any free port.
  int ServerPort() const { return server_ ? server_->Port() : 0; }

 private:
  using Tags = TTagMatcher<MonitorTagProperties>;
  struct Monitor {
    std::string key;
    MonitorProperties properties;
    Tags tags;
  };
  struct Recipient {
    std::string key;
    RecipientProperties properties;
  };
  struct Channel {
    std::string words;
    Monitor* monitor = nullptr;      // exactly one of the two is set
    Recipient* recipient = nullptr;
  };

  Monitor* FindMonitor(const std::string& key);
  Recipient* FindRecipient(const std::string& key);
  void InsertChannel(Channel channel);
  bool Started() const { return link_ != nullptr; }

  void ProcessReceivedLines();
  void ProcessMonitorLine(Monitor& monitor, const ExchangeData& line);
  void ProcessRecipientLine(Recipient& recipient, const std::string& line);
  bool Poll();
  // Sends the commands of the monitor's tags; `result` becomes that of the
  // last exchange (untouched when there was none).
  void PollMonitor(Monitor& monitor, bool& result);
  // Runs TransformMessage<name> on `text`; on an error `text` stays and the
  // error goes into the last error.
  void Transform(const std::string& name, std::string& text);
  // Writes one line in event mode: on `socket` when given (or, without one,
  // on the current TCP client connection), else through the receive thread's
  // queue for the serial port. The link's words as last error on failure.
  bool WriteForDriver(const std::string& text, const std::shared_ptr<SocketHandle>& socket);

  DriverProperties properties_;
  const platform::Clock& clock_;
  LinkTimings timings_;
  std::string last_error_;

  std::list<Monitor> monitors_;      // stable addresses: channels point into them
  std::list<Recipient> recipients_;
  std::vector<Channel> channels_;    // tried in this order

  std::unique_ptr<ReceivedLines> received_;  // only when lines are wanted
  std::unique_ptr<Wakeup> wakeup_;
  std::unique_ptr<OutgoingLines> outgoing_;
  std::unique_ptr<SerialDataLink> link_;     // from Start to Stop
  std::unique_ptr<SerialDataThread> thread_;
  std::unique_ptr<TTCPServer> server_;

  std::deque<TTelvarMessage> pending_messages_;
  std::deque<TTelvarMessage> pending_replies_;
  TPollRhythm poll_rhythm_;
  std::string script_source_;
  std::unique_ptr<TScriptHost> script_host_;
};

}  // namespace telvar::serial
