#include "drivers/sms/sms_link.h"

#include <algorithm>
#include <exception>

#include "drivers/sms/modem_answers.h"
#include "drivers/toolkit/serial_ports.h"
#include "platform/serial_port.h"
#include "platform/tcp_stream.h"

namespace telvar::sms {
namespace {

using std::chrono::milliseconds;

constexpr int kCommonQuietMs = 8000;
constexpr std::int64_t kSerialSettleMs = 100;
constexpr std::int64_t kPduModeRetryMs = 4000;
constexpr milliseconds kConnectTimeout{3000};
constexpr int kExchangeAttempts = 3;
// An exchange also ends at an overall deadline: the silence of its attempts
// plus this allowance for a long answer (a full message list on a slow line).
// Without it a modem that sends a byte every few seconds, never the token,
// would hold the driver thread, and the engine's stop, for ever.
constexpr std::int64_t kLongAnswerAllowanceMs = 60000;
// The most an answer may hold: a full message store of a modem is far less.
constexpr std::size_t kMaxAnswerBytes = 256 * 1024;

// Write time-outs of the serial link: 20 ms per byte plus 3000 ms.
milliseconds WriteTimeout(std::size_t bytes) { return milliseconds(3000 + 20 * static_cast<std::int64_t>(bytes)); }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

SerialLineCodes CodesOf(const SmsLineSettings& s) {
  return {.baudrate = s.baudrate, .databits = s.databits, .stopbits = s.stopbits, .parity = s.parity,
          .handshake = s.handshake};
}

// A stream that is not there: what a gateway link that never connected reads and writes.
class NoStream final : public platform::ByteStream {
 public:
  explicit NoStream(std::string reason) : reason_(std::move(reason)) {}
  platform::StreamResult Read(std::span<char>, milliseconds, milliseconds) override { return Closed(); }
  platform::StreamResult ReadFor(std::span<char>, milliseconds) override { return Closed(); }
  platform::StreamResult WriteAll(std::string_view, milliseconds) override { return Closed(); }
  void DiscardInput() override {}
  void Close() override {}
  bool IsOpen() const override { return false; }
  std::string LastError() const override { return reason_; }

 private:
  std::string reason_;
  static platform::StreamResult Closed() { return {platform::StreamStatus::kClosed, 0}; }
};

}  // namespace

std::unique_ptr<TSms> TSms::OnSerialPort(const SmsLineSettings& settings, const platform::Clock& clock,
                                         std::string* error) {
  platform::SerialSettings port_settings;
  if (std::string problem = SerialSettingsFromCodes(CodesOf(settings), &port_settings); !problem.empty()) {
    *error = "Failed to open communication port: " + settings.com + ", Exception: " + problem;
    return nullptr;
  }
  std::string reason;
  auto port = platform::SerialPort::Open(platform::SerialDevicePath(settings.com), port_settings, &reason);
  if (!port) {
    *error = "Failed to open communication port: " + settings.com;
    return nullptr;
  }
  return std::make_unique<TSms>(std::move(port), Transport::kSerial, clock);
}

std::unique_ptr<TSms> TSms::OnTcp(const std::string& host, int port, const platform::Clock& clock) {
  std::string reason;
  std::unique_ptr<platform::ByteStream> stream = platform::TcpConnection::Connect(host, port, kConnectTimeout, &reason);
  if (!stream) stream = std::make_unique<NoStream>(reason);
  auto link = std::make_unique<TSms>(std::move(stream), Transport::kTcp, clock);
  link->transport_error_ = reason;
  return link;
}

TSms::TSms(std::unique_ptr<platform::ByteStream> stream, Transport transport, const platform::Clock& clock)
    : stream_(std::move(stream)), transport_(transport), clock_(clock) {}

TSms::~TSms() {
  if (stream_) stream_->Close();
}

bool TSms::Fill(std::int64_t ms) {
  char buffer[512];
  platform::StreamResult got = stream_->Read(buffer, milliseconds(std::max<std::int64_t>(ms, 0)), milliseconds(0));
  if (got.ok()) {
    pending_.append(buffer, got.count);
    return true;
  }
  if (got.status == platform::StreamStatus::kTimedOut) return true;
  if (got.status == platform::StreamStatus::kFailed) transport_error_ = stream_->LastError();
  return false;
}

void TSms::Pause(std::int64_t ms) {
  const std::int64_t start = clock_.TickMs();
  for (;;) {
    const std::int64_t left = ms - (clock_.TickMs() - start);
    // A closed stream cannot be waited on without sleeping; nothing can
    // arrive on it anyway.
    if (left <= 0 || !Fill(left)) return;
  }
}

void TSms::DropInput() {
  pending_.clear();
  stream_->DiscardInput();
}

bool TSms::WriteText(std::string_view text) {
  if (transport_ == Transport::kSerial) Pause(kSerialSettleMs);
  DropInput();
  platform::StreamResult written = stream_->WriteAll(text, WriteTimeout(text.size()));
  if (!written.ok()) {
    transport_error_ = stream_->LastError();
    return false;
  }
  return true;
}

bool TSms::WaitForToken(std::string_view token, int quiet_ms, std::int64_t deadline_tick) {
  answer_.clear();
  TokenWatch watch(token);
  std::int64_t last_byte = clock_.TickMs();
  for (;;) {
    std::size_t used = 0;
    for (; used < pending_.size(); ++used) {
      if (answer_.size() >= kMaxAnswerBytes) {
        transport_error_ = "the answer passed " + std::to_string(kMaxAnswerBytes) + " bytes without \"" +
                           std::string(token) + "\"";
        pending_.clear();
        return false;
      }
      answer_ += pending_[used];
      TokenWatch::State state = watch.Add(pending_[used]);
      if (state != TokenWatch::State::kWaiting) {
        // What follows the token stays for the next read.
        pending_.erase(0, used + 1);
        return state == TokenWatch::State::kFound;
      }
    }
    if (used > 0) {
      pending_.clear();
      last_byte = clock_.TickMs();
    }
    const std::int64_t now = clock_.TickMs();
    const std::int64_t silent = now - last_byte;
    if (silent >= quiet_ms || now >= deadline_tick) return false;
    // A closed or broken stream cannot bring the token.
    if (!Fill(std::min<std::int64_t>(quiet_ms - silent, deadline_tick - now))) return false;
  }
}

bool TSms::WaitForToken(std::string_view token, int quiet_ms) {
  return WaitForToken(token, quiet_ms, clock_.TickMs() + quiet_ms + kLongAnswerAllowanceMs);
}

bool TSms::Exchange(std::string_view command, std::string_view token, int quiet_ms) {
  std::string line(command);
  line += '\r';
  const std::int64_t deadline_tick =
      clock_.TickMs() + std::int64_t{kExchangeAttempts} * quiet_ms + kLongAnswerAllowanceMs;
  for (int attempt = 0; attempt < kExchangeAttempts && clock_.TickMs() < deadline_tick; ++attempt) {
    // An answer cannot come to a command that was not sent.
    if (!WriteText(line)) {
      answer_.clear();
      continue;
    }
    if (WaitForToken(token, quiet_ms, deadline_tick)) return true;
  }
  return false;
}

bool TSms::InitModem(std::string_view service_centre) {
  try {
    if (!Exchange("atz", "OK", kCommonQuietMs)) {
      error_text_ = "GSM Modem not connected.";
      return false;
    }
    // The command carries its own CR; the exchange adds another.
    if (!Exchange("at+CPIN?\r", "READY", kCommonQuietMs)) {
      error_text_ = "GSM card not installed OR requires a PIN, please remove the PIN!";
      return false;
    }
    if (!Exchange("at+cmgf=0", "OK", kCommonQuietMs)) {
      Pause(kPduModeRetryMs);
      if (!Exchange("at+cmgf=0", "OK", kCommonQuietMs)) {
        error_text_ = "Failed to set GSM to PDU mode.";
        return false;
      }
    }
    if (!Trim(service_centre).empty()) {
      // The number goes inside a quoted command parameter: a quote or a
      // control character would end it and start a command of its own.
      bool safe = std::none_of(service_centre.begin(), service_centre.end(), [](char c) {
        return c == '"' || static_cast<unsigned char>(c) < ' ' || c == 0x7F;
      });
      if (!safe || !Exchange("at+csca=\"" + std::string(service_centre) + "\"", "OK", kCommonQuietMs)) {
        error_text_ = "Failed to set SMS service centre address.";
        return false;
      }
    }
    return true;
  } catch (const std::exception&) {
    error_text_ = "Failed to initialize GSM. Exception occured.";
    return false;
  }
}

bool TSms::ReadMessages(std::vector<SMS_DATA>& list) {
  try {
    if (!Exchange("at+cmgl=4\r", "OK", 30000)) {
      error_text_ = "Failed to get SMS messages. Response: " + answer_;
      return false;
    }
    if (!HasListEntries(answer_)) return true;
    for (const ListedMessage& entry : ParseMessageList(answer_)) {
      if (!entry.wanted) {
        if (!entry.reason.empty()) warnings_.push_back("entry left in the modem: " + entry.reason);
        continue;
      }
      SMS_DATA data;
      std::string reason;
      // A PDU that cannot be read stays in the modem rather than being
      // deleted unread.
      if (!DecodeDeliverPdu(entry.pdu, entry.tpdu_length, &data, &reason)) {
        warnings_.push_back("message " + entry.index + " left in the modem: " + reason);
        continue;
      }
      list.push_back(std::move(data));
      Exchange("at+cmgd=" + entry.index + "\r", "OK", 16000);
    }
    return true;
  } catch (const std::exception& e) {
    error_text_ = std::string("Failed to get SMS messages. Exception occured: ") + e.what();
    return false;
  }
}

bool TSms::Submit(std::string_view phone, std::string_view text) {
  std::string answer;
  try {
    SubmitPdu pdu = EncodeSubmitPdu(phone, text);
    if (Exchange("AT+CMGS=" + std::to_string(pdu.tpdu_octets), ">", 16000)) {
      // One attempt only: without a new prompt the modem takes a resent PDU
      // as a command line, and a modem still at the prompt would send it twice.
      std::string line = "00" + pdu.tpdu + "\x1A\r";
      if (WriteText(line)) {
        if (WaitForToken("OK", 30000)) return true;
      } else {
        answer_.clear();
      }
    }
    answer = answer_.empty() ? "Nothing, timeout occured!" : answer_;
    // Abandon the input: a prompt that came late must not swallow the next command.
    WriteText("\x1B");
  } catch (const std::exception& e) {
    answer = e.what();
  }
  error_text_ = "Failed sending SMS message to: " + std::string(phone) + ", response: " + answer;
  return false;
}

}  // namespace telvar::sms
