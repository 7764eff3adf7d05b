#pragma once
// A GSM modem that a test drives: it speaks the AT commands of the modem
// link in PDU mode, keeps stored SMS-DELIVER PDUs, records submitted PDUs and
// misbehaves on request.
//
// ModemSimulator is the modem itself, without a line: bytes in, answers out,
// each answer due at a tick of its clock (late answers). Thread-safe. It is
// put on a line by one of:
//   SimulatedModemStream  an in-memory ByteStream that moves a FakeClock
//                         through every wait, so time-outs cost no time;
//   PtyModem              a pseudo-terminal: the link opens SlavePath();
//   TcpModem              a TCP listener on 127.0.0.1, like a gateway.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/clock.h"
#include "platform/tcp_stream.h"
#include "testing/fake_clock.h"
#include "testing/pty_pair.h"

namespace telvar::testing {

enum class ModemFault {
  kError,    // answers "ERROR" ("+CMS ERROR: 500" to a PDU)
  kSilence,  // answers nothing
  kGarbage,  // answers bytes that are neither the token nor an error
  kLate,     // answers normally, `delay_ms` later
};

class ModemSimulator {
 public:
  explicit ModemSimulator(const platform::Clock& clock);

  // --- what a test sets up ---
  // Faults apply to a command named by its upper-cased text up to "=" ("ATZ",
  // "AT+CPIN?", "AT+CMGF", "AT+CSCA", "AT+CMGL", "AT+CMGD", "AT+CMGS") or to
  // "PDU", the PDU written after the prompt. `times` < 0: every time. A
  // faulted command (except kLate) has no effect.
  void SetFault(const std::string& command, ModemFault fault, int times = -1, std::int64_t delay_ms = 0);
  void RequirePin(bool required);
  void SetEcho(bool on);
  // Stores a PDU (hex, with service centre field) under the next free index;
  // returns the index. `tpdu_length` is the header's last field (default:
  // the hex length / 2 minus the service centre field).
  int Store(const std::string& pdu, int stat = 0, std::optional<std::string> tpdu_length = std::nullopt);
  // Stores a list entry exactly as given: "+CMGL: " + header + CRLF + pdu + CRLF.
  void StoreRawEntry(const std::string& header, const std::string& pdu);

  // --- what a test looks at ---
  std::vector<std::string> Submitted() const;  // PDUs as written, without Ctrl-Z
  std::vector<std::string> Commands() const;   // command lines received, without CR
  std::vector<int> StoredIndexes() const;
  std::string ServiceCentre() const;
  int EscapesReceived() const;
  bool InPromptMode() const;

  // --- the line side ---
  void Receive(std::string_view bytes);
  // Output due by now, removed from the modem.
  std::string TakeDueOutput();
  // The tick at which the next held-back answer is due.
  std::optional<std::int64_t> NextDueTick() const;

 private:
  struct Fault {
    ModemFault kind;
    int times;
    std::int64_t delay_ms;
  };
  struct Entry {
    std::string header;  // after "+CMGL: "
    std::string pdu;
  };
  struct Output {
    std::int64_t due;
    std::string bytes;
  };
  void HandleLine(const std::string& line);
  void HandlePdu(const std::string& pdu);
  // Applies a fault to `name`; returns true when it replaces the answer.
  bool Faulted(const std::string& name, std::string normal_answer);
  void Answer(std::string bytes, std::int64_t delay_ms = 0);
  std::optional<Fault> TakeFault(const std::string& name);

  const platform::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Fault> faults_;
  std::map<int, Entry> stored_;
  std::vector<std::string> submitted_, commands_;
  std::vector<Output> output_;
  std::string line_, pdu_;
  std::string service_centre_;
  bool prompt_mode_ = false, pin_required_ = false, echo_ = true;
  int escapes_ = 0, next_reference_ = 1;
};

// The modem on an in-memory line whose waits move a FakeClock: a read that
// finds nothing advances the clock to the next late answer or by its whole
// time-out. Used by one thread (the link's).
class SimulatedModemStream final : public platform::ByteStream {
 public:
  SimulatedModemStream(ModemSimulator& modem, FakeClock& clock) : modem_(modem), clock_(clock) {}
  platform::StreamResult Read(std::span<char> buffer, std::chrono::milliseconds first_byte,
                              std::chrono::milliseconds between_bytes) override;
  platform::StreamResult ReadFor(std::span<char> buffer, std::chrono::milliseconds timeout) override;
  platform::StreamResult WriteAll(std::string_view data, std::chrono::milliseconds timeout) override;
  void DiscardInput() override;
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  std::string LastError() const override { return open_ ? "" : "closed"; }

 private:
  ModemSimulator& modem_;
  FakeClock& clock_;
  std::string unread_;
  bool open_ = true;
};

// Serves a modem over a stream on a thread of its own until stopped.
class ModemLineServer {
 public:
  ModemLineServer(ModemSimulator& modem, platform::ByteStream& line);
  ~ModemLineServer();  // stops and joins

 private:
  void Run(std::stop_token stop);
  ModemSimulator& modem_;
  platform::ByteStream& line_;
  std::jthread thread_;
};

// The modem behind a pseudo-terminal.
class PtyModem {
 public:
  explicit PtyModem(ModemSimulator& modem) : server_(modem, pty_.Master()) {}
  const std::string& SlavePath() const { return pty_.SlavePath(); }

 private:
  PtyPair pty_;
  ModemLineServer server_;
};

// The modem behind a TCP listener on 127.0.0.1 (one connection at a time).
class TcpModem {
 public:
  explicit TcpModem(ModemSimulator& modem);
  ~TcpModem();
  int Port() const { return listener_->Port(); }

 private:
  void Run(std::stop_token stop);
  ModemSimulator& modem_;
  std::unique_ptr<platform::TcpListener> listener_;
  std::jthread thread_;
};

}  // namespace telvar::testing
