#pragma once
// TSms: the link to a GSM modem in PDU mode, over a serial port or over a TCP
// connection to a serial-to-network gateway. It runs command/answer
// exchanges, initialises the modem, reads and deletes the stored messages and
// submits new ones.
//
// Contract: a link lives for one operation (test, poll or send) and is used
// on the calling thread only. It owns its stream. Every wait reads the stream
// with a deadline taken from the given clock; nothing sleeps, and no call
// raises: failures are false results with ErrorText() set in the words the
// driver shows to users.
//
// Timing of an exchange: the quiet time (milliseconds) is a limit on silence,
// not on the whole answer; each byte restarts it. Serial writes first wait
// 100 ms and then drop whatever arrived (stale answers, unsolicited result
// codes); TCP writes drop what has arrived without the wait.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/sms/pdu.h"
#include "platform/byte_stream.h"
#include "platform/clock.h"

namespace telvar::sms {

// The line settings of the driver document, with its codes: parity 0 none,
// 1 odd, 2 even, 3 mark, 4 space; stop bits 0 one, 1 one and a half, 2 two;
// handshake 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 RTS toggle, other values keep
// the port's flow control.
struct SmsLineSettings {
  std::string com = "COM1";
  int baudrate = 9600;
  int databits = 8;
  int stopbits = 0;
  int parity = 0;
  int handshake = 0;
};

class TSms {
 public:
  enum class Transport { kSerial, kTcp };

  // Opens the serial port of the settings. On failure returns null with
  // "Failed to open communication port: <name>" (the device could not be
  // opened) or "Failed to open communication port: <name>, Exception: <why>"
  // (the settings are not possible) in *error.
  static std::unique_ptr<TSms> OnSerialPort(const SmsLineSettings& settings, const platform::Clock& clock,
                                            std::string* error);
  // Connects to the gateway within 3000 ms. Never null: a link that could not
  // connect fails every write (TransportError() says why).
  static std::unique_ptr<TSms> OnTcp(const std::string& host, int port, const platform::Clock& clock);

  // A link over any stream; `transport` selects the write rules.
  TSms(std::unique_ptr<platform::ByteStream> stream, Transport transport, const platform::Clock& clock);
  ~TSms();
  TSms(const TSms&) = delete;
  TSms& operator=(const TSms&) = delete;

  // "atz", "at+CPIN?", PDU mode, and the service centre when one is given.
  bool InitModem(std::string_view service_centre);
  // Appends the received messages to `list` and deletes each from the modem.
  // Entries that are not received messages stay in the modem, and so do
  // received ones whose PDU cannot be decoded (see Warnings()).
  bool ReadMessages(std::vector<SMS_DATA>& list);
  // Sends `text` to `phone`.
  bool Submit(std::string_view phone, std::string_view text);

  // Up to 3 attempts: write `command` + CR, wait for `token` until the line
  // has been silent for `quiet_ms`. The whole exchange ends after 3 x
  // `quiet_ms` + 60 s however the bytes trickle in, and an attempt whose
  // answer passes 256 KiB without the token fails. The answer of the last
  // attempt stays in LastAnswer().
  bool Exchange(std::string_view command, std::string_view token, int quiet_ms);

  const std::string& ErrorText() const { return error_text_; }
  const std::string& LastAnswer() const { return answer_; }
  // Why the stream failed (connect refused, write timed out); for logs.
  const std::string& TransportError() const { return transport_error_; }
  // Entries a read left in the modem because they were broken, one text each.
  const std::vector<std::string>& Warnings() const { return warnings_; }

 private:
  bool WriteText(std::string_view text);
  // Collects the answer until `token`, `quiet_ms` of silence, the clock's
  // `deadline_tick` or the answer size limit; true when the token came.
  bool WaitForToken(std::string_view token, int quiet_ms, std::int64_t deadline_tick);
  bool WaitForToken(std::string_view token, int quiet_ms);  // deadline: quiet_ms + 60 s
  // Reads what comes within `ms` into the pending input; false when the
  // stream is closed or failed.
  bool Fill(std::int64_t ms);
  void Pause(std::int64_t ms);
  void DropInput();

  std::unique_ptr<platform::ByteStream> stream_;
  Transport transport_;
  const platform::Clock& clock_;
  std::string pending_;  // read from the stream, not yet taken into an answer
  std::string answer_;
  std::string error_text_;
  std::string transport_error_;
  std::vector<std::string> warnings_;
};

}  // namespace telvar::sms
