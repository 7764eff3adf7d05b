/*
 * Simulates a GSM modem that answers AT commands in PDU mode, and puts it on a line. Receive
 * echoes incoming bytes, builds CR-ended command lines or a prompt-mode PDU, and queues each
 * answer with a due tick from the clock. TakeDueOutput hands over, in order, the answers that are
 * due. SimulatedModemStream calls both directly and moves a FakeClock to the next due tick.
 * ModemLineServer and TcpModem run Serve on a thread, passing bytes between a real stream and the
 * same modem. Public modem methods hold mutex_, and the private helpers run under the lock that
 * Receive already holds.
 */
#include "testing/modem/modem_simulator.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace telvar::testing {
namespace {

using std::chrono::milliseconds;

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Line(std::string_view text) { return "\r\n" + std::string(text) + "\r\n"; }

const std::string kOk = Line("OK");
const std::string kError = Line("ERROR");
// Neither a token the link waits for nor an error (and no XON/XOFF byte,
// which would stall a line with software flow control).
const std::string kGarbage = std::string("\r\n\x00\xff\x07#%+CM?~\x7f", 13) + "\r\n";

// Passes bytes between a line and the modem until the line closes or a stop
// is requested.
void Serve(ModemSimulator& modem, platform::ByteStream& line, std::stop_token stop) {
  char buffer[512];
  while (!stop.stop_requested()) {
    // Short waits so a stop request or a late answer's due time is noticed.
    platform::StreamResult got = line.Read(buffer, milliseconds(10), milliseconds(0));
    // The read is handed to the modem before answers are collected, so an answer with no delay
    // leaves in the same pass.
    if (got.ok()) modem.Receive(std::string_view(buffer, got.count));
    if (got.status == platform::StreamStatus::kClosed || got.status == platform::StreamStatus::kFailed) return;
    std::string due = modem.TakeDueOutput();
    // A failed write ends serving the line, and the answers already taken for it are not put back.
    if (!due.empty() && !line.WriteAll(due, milliseconds(3000)).ok()) return;
  }
}

}  // namespace

ModemSimulator::ModemSimulator(const platform::Clock& clock) : clock_(clock) {}

void ModemSimulator::SetFault(const std::string& command, ModemFault fault, int times, std::int64_t delay_ms) {
  std::lock_guard lock(mutex_);
  faults_[Upper(command)] = {fault, times, delay_ms};
}

void ModemSimulator::RequirePin(bool required) {
  std::lock_guard lock(mutex_);
  pin_required_ = required;
}

void ModemSimulator::SetEcho(bool on) {
  std::lock_guard lock(mutex_);
  echo_ = on;
}

int ModemSimulator::Store(const std::string& pdu, int stat, std::optional<std::string> tpdu_length) {
  std::lock_guard lock(mutex_);
  // The lowest free index from 1 is taken, so indexes freed by AT+CMGD are reused.
  int index = 1;
  while (stored_.count(index)) ++index;
  if (!tpdu_length) {
    // The first hex byte is the service-centre field's length in bytes: a 40-digit PDU starting
    // "07" is 20 bytes, giving 20 - 1 - 7 = 12.
    int centre = pdu.size() >= 2 ? std::stoi(pdu.substr(0, 2), nullptr, 16) : 0;
    tpdu_length = std::to_string(static_cast<int>(pdu.size() / 2) - 1 - centre);
  }
  stored_[index] = {std::to_string(index) + "," + std::to_string(stat) + ",," + *tpdu_length, pdu};
  return index;
}

void ModemSimulator::StoreRawEntry(const std::string& header, const std::string& pdu) {
  std::lock_guard lock(mutex_);
  // Raw entries are numbered from 1000 up, and they are listed and deleted like any other entry.
  int index = 1000;
  while (stored_.count(index)) ++index;
  stored_[index] = {header, pdu};
}

std::vector<std::string> ModemSimulator::Submitted() const {
  std::lock_guard lock(mutex_);
  return submitted_;
}

std::vector<std::string> ModemSimulator::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<int> ModemSimulator::StoredIndexes() const {
  std::lock_guard lock(mutex_);
  std::vector<int> indexes;
  for (const auto& [index, entry] : stored_) indexes.push_back(index);
  return indexes;
}

std::string ModemSimulator::ServiceCentre() const {
  std::lock_guard lock(mutex_);
  return service_centre_;
}

int ModemSimulator::EscapesReceived() const {
  std::lock_guard lock(mutex_);
  return escapes_;
}

bool ModemSimulator::InPromptMode() const {
  std::lock_guard lock(mutex_);
  return prompt_mode_;
}

void ModemSimulator::Answer(std::string bytes, std::int64_t delay_ms) {
  // Empty answers are dropped, so silence never occupies the queue or holds back later answers.
  if (!bytes.empty()) output_.push_back({clock_.TickMs() + delay_ms, std::move(bytes)});
}

std::optional<ModemSimulator::Fault> ModemSimulator::TakeFault(const std::string& name) {
  auto it = faults_.find(name);
  if (it == faults_.end()) return std::nullopt;
  Fault fault = it->second;
  // A positive count is used up one per match, and the fault is removed at zero. A count of zero
  // or below is never decremented, so that fault stays.
  if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  return fault;
}

void ModemSimulator::Receive(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  for (char c : bytes) {
    // In prompt mode every byte is echoed, Ctrl-Z and ESC included. Ctrl-Z submits the gathered
    // PDU; ESC drops it and counts as an escape.
    if (prompt_mode_) {
      if (echo_) Answer(std::string(1, c));
      if (c == '\x1a') {
        prompt_mode_ = false;
        HandlePdu(std::exchange(pdu_, {}));
      } else if (c == '\x1b') {
        prompt_mode_ = false;
        pdu_.clear();
        ++escapes_;
      } else {
        pdu_ += c;
      }
      continue;
    }
    if (c == '\x1b') {
      ++escapes_;
      line_.clear();
      continue;
    }
    if (echo_) Answer(std::string(1, c));
    // LF is echoed but ignored and CR ends the line, so "ATZ\r\n" gives one command.
    if (c == '\n') continue;
    if (c != '\r') {
      line_ += c;
      continue;
    }
    std::string line = std::exchange(line_, {});
    if (line.empty()) continue;  // the link's second CR after some commands
    commands_.push_back(line);
    // Every non-empty line is recorded, but only one starting with AT, in any case, gets an
    // answer.
    if (Upper(line.substr(0, 2)) == "AT") HandleLine(line);
  }
}

// kLate returns false, so the caller still applies the command's effect while the answer is queued
// delay_ms later. The other kinds return true, and the command has no effect.
bool ModemSimulator::Faulted(const std::string& name, std::string normal_answer) {
  std::optional<Fault> fault = TakeFault(name);
  if (!fault) {
    Answer(std::move(normal_answer));
    return false;
  }
  switch (fault->kind) {
    case ModemFault::kError:
      Answer(name == "PDU" ? Line("+CMS ERROR: 500") : kError);
      return true;
    case ModemFault::kSilence:
      return true;
    case ModemFault::kGarbage:
      Answer(kGarbage);
      return true;
    case ModemFault::kLate:
      Answer(std::move(normal_answer), fault->delay_ms);
      return false;
  }
  return true;
}

void ModemSimulator::HandleLine(const std::string& line) {
  const std::string upper = Upper(line);
  // The argument is cut from the original line and keeps its case: "at+csca=\"+1\"" gives name
  // AT+CSCA and argument "\"+1\"". Without "=" the argument is empty.
  const std::string name = upper.substr(0, upper.find('='));
  const std::string argument = upper.find('=') == std::string::npos ? "" : line.substr(upper.find('=') + 1);
  if (name == "ATZ") {
    Faulted(name, kOk);
  } else if (name == "AT+CPIN?") {
    Faulted(name, Line(pin_required_ ? "+CPIN: SIM PIN" : "+CPIN: READY") + kOk);
  } else if (name == "AT+CMGF") {
    Faulted(name, argument == "0" || argument == "1" ? kOk : kError);
  } else if (name == "AT+CSCA") {
    if (!Faulted(name, kOk)) service_centre_ = argument;
  } else if (name == "AT+CMGL") {
    std::string answer;
    // Entries come in index order, each as CR LF "+CMGL: " header CR LF pdu, then one CR LF and
    // OK. An empty store gives OK alone.
    for (const auto& [index, entry] : stored_) answer += "\r\n+CMGL: " + entry.header + "\r\n" + entry.pdu;
    Faulted(name, (answer.empty() ? "" : answer + "\r\n") + kOk);
  } else if (name == "AT+CMGD") {
    // atoi gives 0 for a non-numeric index, and neither Store nor StoreRawEntry assigns 0, so that
    // request gets +CMS ERROR: 321.
    int index = std::atoi(argument.c_str());
    bool known = stored_.count(index) > 0;
    if (!Faulted(name, known ? kOk : Line("+CMS ERROR: 321")) && known) stored_.erase(index);
  } else if (name == "AT+CMGS") {
    // A late fault still enters prompt mode at once, so the PDU is taken before the delayed "> "
    // is sent.
    if (!Faulted(name, "\r\n> ")) prompt_mode_ = true;
  } else {
    Answer(kError);
  }
}

void ModemSimulator::HandlePdu(const std::string& pdu) {
  // A reference is used up only when the PDU is accepted, a late answer included. A faulted PDU is
  // not recorded, so the next accepted one gets the same number.
  int reference = next_reference_;
  if (!Faulted("PDU", Line("+CMGS: " + std::to_string(reference)) + kOk)) {
    submitted_.push_back(pdu);
    ++next_reference_;
  }
}

std::string ModemSimulator::TakeDueOutput() {
  std::lock_guard lock(mutex_);
  const std::int64_t now = clock_.TickMs();
  std::string due;
  // Answers leave in the order they were given: a late answer holds back
  // everything behind it, as on a real line.
  auto it = output_.begin();
  // Output stops at the first answer not yet due: one due at 600 queued before one due at 100
  // keeps both until tick 600.
  for (; it != output_.end() && it->due <= now; ++it) due += it->bytes;
  output_.erase(output_.begin(), it);
  return due;
}

std::optional<std::int64_t> ModemSimulator::NextDueTick() const {
  std::lock_guard lock(mutex_);
  if (output_.empty()) return std::nullopt;
  return output_.front().due;
}

// --- SimulatedModemStream ---

platform::StreamResult SimulatedModemStream::Read(std::span<char> buffer, milliseconds first_byte,
                                                  milliseconds between_bytes) {
  if (!open_) return {platform::StreamStatus::kClosed, 0};
  unread_ += modem_.TakeDueOutput();
  if (unread_.empty()) {
    const std::int64_t now = clock_.TickMs();
    std::optional<std::int64_t> due = modem_.NextDueTick();
    // At tick 1000 with a 500 ms wait, an answer due at 1300 moves the clock by 300 and is
    // returned. One due at 1600 moves it by 500, and the read returns kTimedOut.
    if (due && *due <= now + first_byte.count()) {
      clock_.Advance(milliseconds(*due - now));
      unread_ += modem_.TakeDueOutput();
    } else {
      clock_.Advance(first_byte);
      return {platform::StreamStatus::kTimedOut, 0};
    }
  }
  std::size_t count = std::min(buffer.size(), unread_.size());
  std::memcpy(buffer.data(), unread_.data(), count);
  unread_.erase(0, count);
  return {platform::StreamStatus::kOk, count};
}

platform::StreamResult SimulatedModemStream::ReadFor(std::span<char> buffer, milliseconds timeout) {
  return Read(buffer, timeout, milliseconds(0));
}

platform::StreamResult SimulatedModemStream::WriteAll(std::string_view data, milliseconds) {
  if (!open_) return {platform::StreamStatus::kClosed, 0};
  modem_.Receive(data);
  return {platform::StreamStatus::kOk, data.size()};
}

void SimulatedModemStream::DiscardInput() {
  unread_.clear();
  modem_.TakeDueOutput();  // what has been sent; late answers are still in the modem
}

// --- ModemLineServer ---

ModemLineServer::ModemLineServer(ModemSimulator& modem, platform::ByteStream& line)
    : modem_(modem), line_(line), thread_([this](std::stop_token stop) { Run(stop); }) {}

ModemLineServer::~ModemLineServer() {
  thread_.request_stop();
  thread_.join();
}

void ModemLineServer::Run(std::stop_token stop) { Serve(modem_, line_, stop); }

// --- TcpModem ---

TcpModem::TcpModem(ModemSimulator& modem) : modem_(modem) {
  std::string error;
  // Port 0 lets the system pick the port that Port() reports. The listener exists before the
  // thread starts.
  listener_ = platform::TcpListener::Listen("127.0.0.1", 0, &error);
  if (!listener_) throw std::runtime_error(error);
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

TcpModem::~TcpModem() {
  thread_.request_stop();
  thread_.join();
}

void TcpModem::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::string error;
    // Connections are served one at a time, and the modem's state carries over between them. The
    // 20 ms accept wait keeps a stop request noticed.
    std::unique_ptr<platform::TcpConnection> connection = listener_->Accept(milliseconds(20), &error);
    if (connection) Serve(modem_, *connection, stop);
  }
}

}  // namespace telvar::testing
