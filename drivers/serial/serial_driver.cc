/*
 * Runs the serial driver: event mode reads lines from a serial port, a TCP client link or a TCP
 * server, and command mode polls the device with each tag's command. Monitors, tags and recipients
 * are added before Start, and each adds its script functions to one shared source that Start loads
 * into the script host. Start then creates nothing more for command mode, a TTCPServer when no
 * port and no host are set, or else a SerialDataThread. ReadFirstMessage and ReadFirstReply
 * process received lines on the caller's thread into pending messages and replies, which the
 * Read*Next calls hand out. SendMessage writes recipient texts through the same link, thread or
 * queue.
 */
#include "drivers/serial/serial_driver.h"

#include <exception>

#include "core/datetime.h"
#include "drivers/toolkit/message_text.h"
#include "drivers/toolkit/read_cycle.h"
#include "drivers/toolkit/text_reading.h"

namespace telvar::serial {
namespace {

// The interval property is in days, so 0.001 days times this constant gives 86,400 ms between
// polls.
constexpr double kDayMs = 86400.0 * 1000.0;
constexpr char kAlreadyStarted[] = "The driver is started; monitors, tags and recipients are added before start!";

}  // namespace

TSerialDriver::TSerialDriver(std::string_view driver_document, const platform::Clock& clock, LinkTimings timings)
    : properties_(ReadDriverProperties(driver_document)), clock_(clock), timings_(timings) {
  // The received list exists only when something reads lines; otherwise it stays null and the
  // threads are given null, so ProcessReceivedLines returns at once.
  if (properties_.monitors || (properties_.recipients && properties_.recipientreplies))
    received_ = std::make_unique<ReceivedLines>();
  wakeup_ = std::make_unique<Wakeup>();
  // The wake-up is made first because OutgoingLines keeps a reference to it.
  outgoing_ = std::make_unique<OutgoingLines>(*wakeup_);
  // The driver script starts the shared source; AddMonitor and AddRecipient append their functions
  // after it.
  if (properties_.script_enable && !properties_.script.empty()) script_source_ = properties_.script + "\n\n";
}

// Both are reset here so their threads are joined before the lists and the wake-up they point to
// are destroyed with the members.
TSerialDriver::~TSerialDriver() {
  thread_.reset();
  server_.reset();
}

TSerialDriver::Monitor* TSerialDriver::FindMonitor(const std::string& key) {
  for (Monitor& monitor : monitors_)
    if (monitor.key == key) return &monitor;
  return nullptr;
}

TSerialDriver::Recipient* TSerialDriver::FindRecipient(const std::string& key) {
  for (Recipient& recipient : recipients_)
    if (recipient.key == key) return &recipient;
  return nullptr;
}

// Channels stay ordered: a new channel goes before the first one whose words compare less than its
// own, and after any with equal words. ProcessReceivedLines gives each line to the first channel
// that matches, so this order decides which channel wins.
void TSerialDriver::InsertChannel(Channel channel) {
  auto position = channels_.begin();
  while (position != channels_.end() && !(position->words < channel.words)) ++position;
  channels_.insert(position, std::move(channel));
}

bool TSerialDriver::AddMonitor(int monitor_number, std::string_view document) {
  if (Started()) {
    last_error_ = kAlreadyStarted;
    return false;
  }
  // The channel stores this monitor's address, so monitors_ must keep element addresses as more
  // monitors are added.
  Monitor& monitor = monitors_.emplace_back();
  monitor.key = std::to_string(monitor_number);
  monitor.properties = ReadMonitorDocument(document);
  // The function name "M" plus the key is the same name that ProcessMonitorLine and PollMonitor
  // pass to Transform.
  if (monitor.properties.script_enable)
    script_source_ += ScriptFunctionSource(ScriptFunction::kTransform, "M" + monitor.key, monitor.properties.script);
  InsertChannel({JoinFilterWords(monitor.properties.filter), &monitor, nullptr});
  return true;
}

bool TSerialDriver::AddMonitorTag(int monitor_number, int tag_number, std::string_view document,
                                  std::string_view tag_path) {
  if (Started()) {
    last_error_ = kAlreadyStarted;
    return false;
  }
  // Monitors are found by the decimal text of their number, the key that AddMonitor stored.
  Monitor* monitor = FindMonitor(std::to_string(monitor_number));
  if (!monitor) {
    last_error_ = "Monitor " + std::to_string(monitor_number) + " does not exists! ";
    return false;
  }
  // Command mode polls every tag by its number.
  monitor->tags.Add(ReadTagDocument(document), tag_number, tag_path, properties_.commandprotocol);
  return true;
}

bool TSerialDriver::AddRecipient(int recipient_number, std::string_view document) {
  if (Started()) {
    last_error_ = kAlreadyStarted;
    return false;
  }
  Recipient& recipient = recipients_.emplace_back();
  recipient.key = std::to_string(recipient_number);
  recipient.properties = ReadRecipientDocument(document);
  const std::string name = "R" + recipient.key;
  if (recipient.properties.format_script_enable)
    script_source_ += ScriptFunctionSource(ScriptFunction::kFormat, name, recipient.properties.format_script);
  if (recipient.properties.reply_script_enable)
    script_source_ += ScriptFunctionSource(ScriptFunction::kTransform, name, recipient.properties.reply_script);
  InsertChannel({JoinFilterWords(recipient.properties.filter), nullptr, &recipient});
  return true;
}

bool TSerialDriver::Start() {
  // Stopping first lets a second Start replace the link, threads and script host rather than run
  // beside them.
  Stop();
  try {
    if (properties_.script_enable) {
      std::string error;
      std::unique_ptr<TScriptHost> host = TScriptHost::Create(error);
      if (!host || !host->AddCode(script_source_, error)) {
        last_error_ = error;
        return false;
      }
      script_host_ = std::move(host);
    }
    link_ = std::make_unique<SerialDataLink>(timings_);
    // Command mode starts no thread; Poll and SendMessage open and close the link for each use.
    if (properties_.commandprotocol) return true;
    const LinkSettings& link = properties_.link;
    // With neither a port nor a host set, the driver listens as a TCP server and devices connect
    // to it.
    if (link.com.empty() && link.host.empty()) {
      server_ = std::make_unique<TTCPServer>(link, received_.get());
      if (!server_->Start()) {
        last_error_ = server_->ErrorText();
        return false;
      }
      return true;
    }
    thread_ = std::make_unique<SerialDataThread>(link, outgoing_.get(), received_.get(), wakeup_.get(), timings_);
    if (!thread_->Start()) {
      last_error_ = thread_->ErrorText();
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    last_error_ = e.what();
    return false;
  }
}

// The receive thread goes first. Clearing the published connection then stops WriteForDriver from
// writing to a client link that is being torn down.
bool TSerialDriver::Stop() {
  try {
    thread_.reset();  // ends its connection and joins
    outgoing_->Publish(nullptr);
    server_.reset();
    link_.reset();
    // Queued lines may still need the scripts after a stop; the host goes
    // only when nothing is left to process.
    if (IsShutdownAllowed()) script_host_.reset();
    return true;
  } catch (const std::exception& e) {
    last_error_ = e.what();
    return false;
  }
}

bool TSerialDriver::IsShutdownAllowed() const {
  // Command mode keeps no received lines, so it never holds up shutdown.
  if (properties_.commandprotocol) return true;
  return (!received_ || received_->Size() == 0) && pending_messages_.empty() && pending_replies_.empty();
}

// Event mode ----------------------------------------------------------------

void TSerialDriver::ProcessReceivedLines() {
  if (!received_) return;
  // Only the lines queued now; later arrivals wait for the next call.
  std::vector<ExchangeData> lines = received_->Take(received_->Size());
  for (const ExchangeData& line : lines) {
    const std::string upper = UpperCaseText(line.text);
    for (Channel& channel : channels_) {
      if (channel.monitor) {
        if (!channel.monitor->properties.filter.Match(upper)) continue;
        ProcessMonitorLine(*channel.monitor, line);
        break;
      }
      // A recipient without a filter could not tell its replies from others'.
      const TFilterList& filter = channel.recipient->properties.filter;
      // A recipient whose filter matches is the last channel tried for the line, even when its
      // reply does not parse.
      if (filter.Words().empty() || !filter.Match(upper)) continue;
      ProcessRecipientLine(*channel.recipient, line.text);
      break;
    }
    // A line that no channel takes is dropped.
  }
}

void TSerialDriver::ProcessMonitorLine(Monitor& monitor, const ExchangeData& line) {
  std::string transformed = line.text;
  if (properties_.script_enable && monitor.properties.script_enable) Transform("M" + monitor.key, transformed);
  // The tag is chosen from the original and the transformed line; only the transformed text feeds
  // the message.
  Tags::Tag* tag = monitor.tags.Take(monitor.key, line.text, transformed, clock_, pending_messages_);
  // Back to the connection the line came from; a failure only sets the last
  // error (the message is kept).
  if (tag && !tag->properties.reply.empty()) WriteForDriver(tag->properties.reply, line.socket);
}

void TSerialDriver::ProcessRecipientLine(Recipient& recipient, const std::string& line) {
  TTelvarMessage record(clock_);
  record.recipientid = ReadWholeNumber(recipient.key, 0);
  std::string reply = line;
  if (properties_.script_enable && recipient.properties.reply_script_enable) Transform("R" + recipient.key, reply);
  // A reply that ParseReply rejects is dropped without a pending record.
  if (ParseReply(record, reply)) pending_replies_.push_back(std::move(record));
}

void TSerialDriver::Transform(const std::string& name, std::string& text) {
  // Script errors are left in last_error_.
  TransformText(script_host_.get(), name, text, last_error_);
}

bool TSerialDriver::WriteForDriver(const std::string& text, const std::shared_ptr<SocketHandle>& socket) {
  // A line from a TCP client goes back to its own connection. Otherwise the connection published
  // by the receive thread is used, when there is one.
  std::shared_ptr<SocketHandle> connection = socket ? socket : outgoing_->CurrentConnection();
  if (connection) {
    if (!link_) {
      last_error_ = "Failed to send message!";
      return false;
    }
    if (!link_->Attach(connection) ||
        !link_->WriteLine(text, properties_.link.solout, properties_.link.eolout, false)) {
      last_error_ = link_->ErrorText().empty() ? "Failed to send message!" : link_->ErrorText();
      link_->Close();
      return false;
    }
    link_->Close();  // the connection stays up for its reader
    return true;
  }
  if (!thread_) {
    last_error_ = "Failed to send message!";
    return false;
  }
  // The serial port belongs to the receive thread: it writes the line and
  // the queue tells when.
  if (!outgoing_->WriteAndWait(text, timings_.line)) {
    last_error_ = "Failed to send message!";
    return false;
  }
  return true;
}

// Command mode ---------------------------------------------------------------

void TSerialDriver::PollMonitor(Monitor& monitor, bool& result) {
  // Only tags with a non-negative number, a command, and an error or warning type are polled.
  // `result` is overwritten by each exchange, so it ends as the outcome of the last one. For
  // example, a failed tag followed by a successful one leaves it true.
  for (Tags::Tag& tag : monitor.tags.tags()) {
    if (tag.tag_number < 0 || tag.properties.command.empty()) continue;
    if (tag.properties.type != kTypeError && tag.properties.type != kTypeWarning) continue;
    std::string answer;
    if (!link_->CommandExchange(tag.properties.command, properties_.link, &answer)) {
      last_error_ = link_->ErrorText();
      result = false;
      if (answer.empty()) break;  // a silent device: the other tags would wait as long
      continue;
    }
    result = true;
    if (properties_.script_enable && monitor.properties.script_enable) Transform("M" + monitor.key, answer);
    Tags::HandOut(tag, answer, UpperCaseText(answer), true, clock_, pending_messages_);
    if (!tag.properties.reply.empty()) {
      std::string ignored;
      // The reply exchange's outcome replaces the result of the command exchange.
      result = link_->CommandExchange(tag.properties.reply, properties_.link, &ignored);
      if (!result) last_error_ = link_->ErrorText();
    }
  }
}

bool TSerialDriver::Poll() {
  if (!link_) {
    last_error_ = "Failed executing commands, Exception: the driver is not started";
    return false;
  }
  try {
    // The link is opened for each poll and closed after all monitors, or on an exception.
    if (!link_->Open(properties_.link)) {
      last_error_ = link_->ErrorText();
      return false;
    }
    bool result = true;
    for (Monitor& monitor : monitors_) PollMonitor(monitor, result);
    link_->Close();
    return result;
  } catch (const std::exception& e) {
    link_->Close();
    last_error_ = std::string("Failed executing commands, Exception: ") + e.what();
    return false;
  }
}

// Reads --------------------------------------------------------------------

bool TSerialDriver::ReadFirstMessage(TTelvarMessage& record, bool& present) {
  present = false;
  if (!properties_.commandprotocol) {
    ProcessReceivedLines();
    return ReadNextMessage(record, present);
  }
  const std::int64_t now = clock_.TickMs();
  const double interval_ms = properties_.interval * kDayMs;
  // Between polls no exchange happens; messages from the last poll are handed out first, then the
  // last poll's result is repeated.
  if (poll_rhythm_.Waiting(now, interval_ms)) {
    // Messages of a poll whose last exchange failed are still handed out.
    if (!pending_messages_.empty()) return ReadNextMessage(record, present);
    return poll_rhythm_.LastResult();
  }
  if (Poll()) {
    poll_rhythm_.Succeeded(now);
    return ReadNextMessage(record, present);
  }
  // The failure is recorded with the interval so the rhythm can time the next try.
  poll_rhythm_.Failed(interval_ms);
  return false;
}

bool TSerialDriver::ReadNextMessage(TTelvarMessage& record, bool& present) {
  return TakePending(pending_messages_, record, present);
}

bool TSerialDriver::ReadFirstReply(TTelvarMessage& record, bool& present) {
  present = false;
  // Command mode produces no replies: success with nothing present.
  if (properties_.commandprotocol) return true;
  ProcessReceivedLines();
  return ReadNextReply(record, present);
}

bool TSerialDriver::ReadNextReply(TTelvarMessage& record, bool& present) {
  return TakePending(pending_replies_, record, present);
}

// Sending --------------------------------------------------------------------

bool TSerialDriver::SendMessage(int recipient_number, int actuator_value, const TTelvarMessage& message) {
  Recipient* recipient = FindRecipient(std::to_string(recipient_number));
  // Unknown recipients and empty texts count as handled, not as failures.
  if (!recipient) return true;
  std::string text = OutgoingText(recipient->properties, actuator_value, message);
  if (text.empty()) return true;

  const RecipientProperties& r = recipient->properties;
  if (properties_.script_enable && r.format_script_enable) {
    if (!script_host_) {
      last_error_ = "Failed to format output message, exception: script host not started";
      return false;
    }
    const TFormatArguments arguments = FormatArgumentsOf(message, text);
    std::string formatted, error;
    if (!script_host_->RunFormat("R" + recipient->key, arguments, formatted, error)) {
      last_error_ = error;
      return false;
    }
    text = std::move(formatted);
  }
  // A format script that returns an empty text also means nothing is written.
  if (text.empty()) return true;

  bool result = true;
  if (properties_.commandprotocol) {
    if (!link_) {
      result = false;
    } else if (!link_->Open(properties_.link)) {
      result = false;
    } else {
      std::string ignored;
      // Each message opens the link, runs one exchange and closes it again.
      result = link_->CommandExchange(text, properties_.link, &ignored);
      link_->Close();
    }
  } else if (thread_) {
    // The null socket sends the text to the current TCP client connection, or else queues it for
    // the serial port.
    result = WriteForDriver(text, nullptr);
  } else if (!server_) {
    result = false;  // not started: nothing could be written
  }
  // As TCP server the driver does not know which device a message is for:
  // nothing is written and the send counts as handled.
  if (!result) last_error_ = "Failed to send message!";
  return result;
}

}  // namespace telvar::serial
