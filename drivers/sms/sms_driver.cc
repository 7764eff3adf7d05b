/*
 * Runs the SMS driver. It builds monitors and recipients from their property documents, polls the
 * modem for received texts, routes each text to a monitor's tags or to recipient replies, and
 * sends outgoing texts. The constructor seeds script_source_ with the driver script, AddMonitor
 * and AddRecipient append per-number functions, and Start compiles the accumulated source into one
 * TScriptHost, so the Add calls must come before Start. Poll and SendSms each open their own TSms
 * link through OpenLink and initialise the modem before use. Received texts queue in
 * pending_messages_ or pending_replies_ until the Read calls hand them out.
 */
#include "drivers/sms/sms_driver.h"

#include <cmath>
#include <exception>

#include "core/datetime.h"
#include "drivers/toolkit/message_text.h"
#include "drivers/toolkit/read_cycle.h"
#include "drivers/toolkit/text_reading.h"

namespace telvar::sms {
namespace {

// Milliseconds per day, 86,400,000; the default interval of 30/86400 day becomes 30,000 ms in
// ReadFirstMessage.
constexpr double kDayMs = 86400.0 * 1000.0;

}  // namespace

TSmsDriver::TSmsDriver(std::string_view driver_document, const platform::Clock& clock, LinkOpener opener)
    : properties_(ReadDriverDocument(driver_document)), clock_(clock), opener_(std::move(opener)) {
  // The blank lines keep the driver script apart from the function sources appended later. A
  // disabled or empty driver script leaves the source empty.
  if (properties_.script_enable && !properties_.script.empty()) script_source_ = properties_.script + "\n\n";
}

TSmsDriver::~TSmsDriver() = default;

TSmsDriver::Monitor* TSmsDriver::FindMonitor(const std::string& key) {
  // Linear search by decimal key; if a number was added twice, the first entry wins.
  for (auto& [k, monitor] : monitors_)
    if (k == key) return &monitor;
  return nullptr;
}

TSmsDriver::Recipient* TSmsDriver::FindRecipient(const std::string& key) {
  for (auto& [k, recipient] : recipients_)
    if (k == key) return &recipient;
  return nullptr;
}

bool TSmsDriver::AddMonitor(int monitor_number, std::string_view document) {
  Monitor monitor;
  monitor.properties = ReadMonitorDocument(document);
  monitor.short_phone = ShortPhone(monitor.properties.phone);
  std::string key = std::to_string(monitor_number);
  // The function is named "M" plus the monitor number, the name ProcessFromMonitor later
  // transforms with. It is appended whenever the monitor enables it, but it is compiled only when
  // the driver's switch is on.
  if (monitor.properties.script_enable)
    script_source_ += ScriptFunctionSource(ScriptFunction::kTransform, "M" + key, monitor.properties.script);
  monitors_.emplace_back(key, std::move(monitor));
  return true;
}

bool TSmsDriver::AddMonitorTag(int monitor_number, int tag_number, std::string_view document,
                               std::string_view tag_path) {
  Monitor* monitor = FindMonitor(std::to_string(monitor_number));
  if (!monitor) {
    last_error_ = "Monitor " + std::to_string(monitor_number) + " does not exists! ";
    return false;
  }
  monitor->tags.Add(ReadTagDocument(document), tag_number, tag_path, false);
  return true;
}

bool TSmsDriver::AddRecipient(int recipient_number, std::string_view document) {
  Recipient recipient;
  recipient.properties = ReadRecipientDocument(document);
  recipient.short_phone = ShortPhone(recipient.properties.phone);
  std::string name = "R" + std::to_string(recipient_number);
  if (recipient.properties.format_script_enable)
    script_source_ += ScriptFunctionSource(ScriptFunction::kFormat, name, recipient.properties.format_script);
  if (recipient.properties.reply_script_enable)
    script_source_ += ScriptFunctionSource(ScriptFunction::kTransform, name, recipient.properties.reply_script);
  recipients_.emplace_back(std::to_string(recipient_number), std::move(recipient));
  return true;
}

bool TSmsDriver::Start() {
  // Stopping first drops any earlier host, so a failed restart leaves no host rather than the old
  // one.
  Stop();
  if (!properties_.script_enable) return true;
  std::string error;
  std::unique_ptr<TScriptHost> host = TScriptHost::Create(error);
  if (!host || !host->AddCode(script_source_, error)) {
    last_error_ = error;
    return false;
  }
  script_host_ = std::move(host);
  return true;
}

bool TSmsDriver::Stop() {
  script_host_.reset();
  return true;
}

std::unique_ptr<TSms> TSmsDriver::OpenLink(std::string* error) {
  // An injected opener replaces the serial-or-TCP choice made by OpenSmsLink.
  if (opener_) return opener_(properties_, error);
  return OpenSmsLink(properties_, clock_, error);
}

bool TSmsDriver::Poll() {
  std::vector<SMS_DATA> received;
  // The link lives only inside the try block, so it is released before Process runs. Replies sent
  // during processing open a link of their own through SendSms.
  try {
    std::string error;
    std::unique_ptr<TSms> link = OpenLink(&error);
    if (!link) {
      last_error_ = error.empty() ? "Undefined communication channel!" : error;
      return false;
    }
    if (!link->InitModem(properties_.provider) || !link->ReadMessages(received)) {
      last_error_ = link->ErrorText();
      return false;
    }
  } catch (const std::exception& e) {
    last_error_ = std::string("Failed to read messages, Exception: ") + e.what();
    return false;
  }
  for (const SMS_DATA& sms : received) Process(sms);
  return true;
}

bool TSmsDriver::ReadFirstMessage(TTelvarMessage& record, bool& present) {
  present = false;
  const std::int64_t now = clock_.TickMs();
  const double interval_ms = properties_.interval * kDayMs;
  // Until the interval has passed, the previous outcome is returned with present left false and no
  // poll is made.
  if (poll_rhythm_.Waiting(now, interval_ms)) return poll_rhythm_.LastResult();
  if (Poll()) {
    poll_rhythm_.Succeeded(now);
    // A successful poll has already queued its messages, and the first one is handed out straight
    // away.
    return ReadNextMessage(record, present);
  }
  poll_rhythm_.Failed(interval_ms);
  return false;
}

bool TSmsDriver::ReadNextMessage(TTelvarMessage& record, bool& present) {
  return TakePending(pending_messages_, record, present);
}

bool TSmsDriver::ReadNextReply(TTelvarMessage& record, bool& present) {
  return TakePending(pending_replies_, record, present);
}

void TSmsDriver::Transform(const std::string& name, std::string& text) {
  TransformText(script_host_.get(), name, text, last_error_);
}

void TSmsDriver::Process(const SMS_DATA& sms) {
  const std::string sender = ShortPhone(sms.sender);
  for (auto& [key, monitor] : monitors_) {
    // The first monitor whose shortened phone matches, ignoring case, takes the message, and the
    // recipients are then not checked.
    if (EqualsNoCase(monitor.short_phone, sender)) {
      ProcessFromMonitor(key, monitor, sms.text);
      return;
    }
  }
  ProcessFromRecipients(sender, sms.text);
  // A sender that is neither a monitor nor a recipient is dropped.
}

void TSmsDriver::ProcessFromMonitor(const std::string& key, Monitor& monitor, const std::string& text) {
  std::string transformed = text;
  if (properties_.script_enable && monitor.properties.script_enable) Transform("M" + key, transformed);
  // Take receives both the raw and the transformed text. A matched tag with a reply text answers
  // to the monitor's phone.
  Tags::Tag* tag = monitor.tags.Take(key, text, transformed, clock_, pending_messages_);
  if (tag && !tag->properties.reply.empty()) SendSms(monitor.properties.phone, tag->properties.reply);
}

void TSmsDriver::ProcessFromRecipients(const std::string& sender, const std::string& text) {
  for (auto& [key, recipient] : recipients_) {
    // Every recipient that shares the sender's phone gets its own reply record, with recipientid
    // taken from its key.
    if (!EqualsNoCase(recipient.short_phone, sender)) continue;
    TTelvarMessage record(clock_);
    record.recipientid = ReadWholeNumber(key, 0);
    std::string reply = text;
    if (properties_.script_enable && recipient.properties.reply_script_enable) Transform("R" + key, reply);
    // A reply that does not parse ends the loop, so later recipients with the same phone get no
    // record either.
    if (!ParseReply(record, reply)) return;
    pending_replies_.push_back(std::move(record));
  }
}

bool TSmsDriver::SendSms(const std::string& phone, const std::string& text) {
  try {
    std::string error;
    std::unique_ptr<TSms> link = OpenLink(&error);
    if (!link) {
      last_error_ = error.empty() ? "Undefined communication channel!" : error;
      return false;
    }
    if (!link->InitModem(properties_.provider) || !link->Submit(phone, text)) {
      last_error_ = link->ErrorText();
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    last_error_ = std::string("Failed sending message, Exception: ") + e.what();
    return false;
  }
}

std::string OutgoingText(const RecipientProperties& r, const TTelvarMessage& message, int actuator_value) {
  // Heartbeats use the recipient's heartbeat text regardless of fixedtext.
  if (message.type == kTypeHeartbeat) return r.heartbeat;
  if (!r.fixedtext) return TimePrefix(message.eventtime) + MessageSentence(message, false);
  switch (message.status) {
    case kStatusNew:
    case kStatusNotification + kKindRejected:
    case kStatusDispatchedNotification:
      return r.alarmtext;
    case kStatusNotification + kKindSolved:
    case kStatusNotification + kKindCancelled:
      // Only when this message is the recipient's last open one.
      return actuator_value <= 1 ? r.solvetext : std::string();
    default:
      return {};
  }
}

std::unique_ptr<TSms> OpenSmsLink(const DriverProperties& properties, const platform::Clock& clock,
                                  std::string* error) {
  // An empty port name selects the TCP gateway at host and tcpport; error is passed only to the
  // serial path.
  if (properties.line.com.empty()) return TSms::OnTcp(properties.host, properties.tcpport, clock);
  return TSms::OnSerialPort(properties.line, clock, error);
}

bool TSmsDriver::SendMessage(int recipient_number, int actuator_value, const TTelvarMessage& message) {
  Recipient* recipient = FindRecipient(std::to_string(recipient_number));
  // An unknown recipient, or an empty text below, is not an error: nothing is sent and true is
  // returned. For example, a solved notification with actuator_value 3 yields no text.
  if (!recipient) return true;
  const RecipientProperties& r = recipient->properties;

  std::string text = OutgoingText(r, message, actuator_value);
  if (text.empty()) return true;

  if (properties_.script_enable && r.format_script_enable) {
    if (!script_host_) {
      last_error_ = "Failed to format output message, exception: script host not started";
      return false;
    }
    // The chosen text goes into the arguments along with the message's fields, and the script's
    // result replaces it. An empty result suppresses sending.
    const TFormatArguments arguments = FormatArgumentsOf(message, text);
    std::string formatted, error;
    if (!script_host_->RunFormat("R" + std::to_string(recipient_number), arguments, formatted, error)) {
      last_error_ = error;
      return false;
    }
    text = std::move(formatted);
  }
  if (text.empty()) return true;
  return SendSms(r.phone, text);
}

}  // namespace telvar::sms
