/*
 * Tests drive the TSms link over a simulated modem and check its results, error texts and, through
 * a fake clock, exactly how long it waited. Each case builds a fresh SimulatedLine, sets faults on
 * the simulator, then calls InitModem, ReadMessages, Submit or Exchange and compares what the
 * modem received and what it kept stored. Two scripted streams replace the simulator to test the
 * quiet time, the overall deadline and the answer size limit. The last tests run the same
 * operations over a real pseudo-terminal and a TCP gateway with the system clock, and check how
 * opening a port fails.
 */
#include "drivers/sms/sms_link.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>

#include "platform/tcp_stream.h"
#include "testing/fake_clock.h"
#include "testing/modem/modem_simulator.h"

namespace telvar::sms {
namespace {

using testing::ModemFault;
using Transport = TSms::Transport;

// The tests below expect this to be read as the text "hellohello" from sender 27838890001.
const std::string kDeliver = "07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37";
// No sender; the text "SITE1#Temperature to low!" carries the ID.
const std::string kIdDeliver = "0004008100009930925161958019D324B5181B51CB6D78591EA6D7E56510FD0D62BFEF21";

// The modem on an in-memory line: every wait moves the fake clock, so the
// time-outs of the link cost no time and their lengths can be checked.
struct SimulatedLine {
  // Declared first, so the modem and start below are built from an already constructed clock.
  testing::FakeClock clock;
  testing::ModemSimulator modem{clock};
  std::int64_t start = clock.TickMs();

  // Each call builds a new link over a new stream on the same modem and clock. The default serial
  // transport is the one whose expected times include the write settle waits.
  std::unique_ptr<TSms> Link(Transport transport = Transport::kSerial) {
    return std::make_unique<TSms>(std::make_unique<testing::SimulatedModemStream>(modem, clock), transport, clock);
  }
  std::int64_t Elapsed() const { return clock.TickMs() - start; }
};

// elapsed_ms is the sum of fake clock waits the test expects. For example, "silent" is three ATZ
// attempts of 100 then 8000 ms, which is 24300 ms. "pin" adds one more 100 ms write before its
// three attempts.
TEST(SmsLink, InitialisesAndReportsEveryFailure) {
  struct Case {
    const char* name;
    std::function<void(testing::ModemSimulator&)> setup;
    const char* centre;
    const char* error;  // empty: success
    std::int64_t elapsed_ms;
  } cases[] = {
      {"healthy", [](auto&) {}, "", "", 300},
      {"with centre", [](auto&) {}, "+491710760000", "", 400},
      {"silent", [](auto& m) { m.SetFault("ATZ", ModemFault::kSilence); }, "", "GSM Modem not connected.",
       3 * (100 + 8000)},
      {"garbage", [](auto& m) { m.SetFault("ATZ", ModemFault::kGarbage); }, "", "GSM Modem not connected.",
       3 * (100 + 8000)},
      {"error", [](auto& m) { m.SetFault("ATZ", ModemFault::kError); }, "", "GSM Modem not connected.", 300},
      {"pin", [](auto& m) { m.RequirePin(true); }, "",
       "GSM card not installed OR requires a PIN, please remove the PIN!", 100 + 3 * (100 + 8000)},
      {"pdu mode refused", [](auto& m) { m.SetFault("AT+CMGF", ModemFault::kError); }, "",
       "Failed to set GSM to PDU mode.", 200 + 300 + 4000 + 300},
      {"pdu mode on the second try", [](auto& m) { m.SetFault("AT+CMGF", ModemFault::kError, 3); }, "", "",
       200 + 300 + 4000 + 100},
      {"centre refused", [](auto& m) { m.SetFault("AT+CSCA", ModemFault::kError); }, "+4917",
       "Failed to set SMS service centre address.", 300 + 300},
      // An answer later than the quiet time still completes the second attempt.
      {"late", [](auto& m) { m.SetFault("ATZ", ModemFault::kLate, 1, 9000); }, "", "", 9000 + 100 + 200},
      {"late within the quiet time", [](auto& m) { m.SetFault("ATZ", ModemFault::kLate, 1, 7900); }, "", "",
       7900 + 100 + 200},
  };
  for (const Case& c : cases) {
    // A new line per case, so faults, stored commands and the clock never carry over between
    // cases.
    SimulatedLine line;
    c.setup(line.modem);
    auto link = line.Link();
    // InitModem must return true exactly when the case expects no error text.
    EXPECT_EQ(link->InitModem(c.centre), std::string(c.error).empty()) << c.name;
    EXPECT_EQ(link->ErrorText(), c.error) << c.name;
    EXPECT_EQ(line.Elapsed(), c.elapsed_ms) << c.name;
  }
}

TEST(SmsLink, SendsTheInitialisationCommandsAsWritten) {
  SimulatedLine line;
  // The expected command list shows the spelling and case sent to the modem, and the centre is
  // sent wrapped in quotes.
  ASSERT_TRUE(line.Link()->InitModem("+491710760000"));
  EXPECT_EQ(line.modem.Commands(),
            (std::vector<std::string>{"atz", "at+CPIN?", "at+cmgf=0", "at+csca=\"+491710760000\""}));
  EXPECT_EQ(line.modem.ServiceCentre(), "\"+491710760000\"");
}

TEST(SmsLink, ACentreThatWouldEndItsCommandIsNotSent) {
  SimulatedLine line;
  auto link = line.Link();
  // The centre holds a quote and a semicolon. Only three commands may reach the modem, so the CSCA
  // command is refused before anything is written.
  EXPECT_FALSE(link->InitModem("+49\";+CMGD=1"));
  EXPECT_EQ(link->ErrorText(), "Failed to set SMS service centre address.");
  EXPECT_EQ(line.modem.Commands().size(), 3u);
}

// The same fault on serial ("pdu mode refused") is expected to take 200 + 300 + 4000 + 300 ms.
// Over TCP only the 4000 ms wait remains.
TEST(SmsLink, TcpWritesHaveNoSettleTime) {
  SimulatedLine line;
  line.modem.SetFault("AT+CMGF", ModemFault::kError);
  auto link = line.Link(Transport::kTcp);
  EXPECT_FALSE(link->InitModem(""));
  EXPECT_EQ(link->ErrorText(), "Failed to set GSM to PDU mode.");
  EXPECT_EQ(line.Elapsed(), 4000);
}

TEST(SmsLink, StaleAnswersDoNotCountForTheNextCommand) {
  // Over TCP the rest of an answer ("OK" after "READY") is still unread when
  // the next command goes out; it must not be taken as that command's answer.
  SimulatedLine line;
  // With CMGF silent, only a leftover "OK" from the CPIN answer could make it succeed. The
  // expected failure shows that leftover is ignored.
  line.modem.SetFault("AT+CMGF", ModemFault::kSilence);
  auto link = line.Link(Transport::kTcp);
  EXPECT_FALSE(link->InitModem(""));
  EXPECT_EQ(link->ErrorText(), "Failed to set GSM to PDU mode.");
}

// A line that takes every write and whose reads the test decides.
class ScriptedReadStream : public platform::ByteStream {
 public:
  // Forwards to the three-argument Read with a zero second duration, so subclasses only need to
  // script Read.
  platform::StreamResult ReadFor(std::span<char> buffer, std::chrono::milliseconds timeout) override {
    return Read(buffer, timeout, {});
  }
  // Reports every byte written at once and ignores the time-out, so writes never move a fake
  // clock.
  platform::StreamResult WriteAll(std::string_view data, std::chrono::milliseconds) override {
    return {platform::StreamStatus::kOk, data.size()};
  }
  void DiscardInput() override {}
  void Close() override {}
  bool IsOpen() const override { return true; }
  std::string LastError() const override { return {}; }
};

// Bytes that trickle in, one every `gap_ms` of the fake clock.
class TricklingStream final : public ScriptedReadStream {
 public:
  TricklingStream(testing::FakeClock& clock, std::string bytes, std::int64_t gap_ms)
      : clock_(clock), bytes_(std::move(bytes)), gap_ms_(gap_ms) {}
  // Yields one byte per call, but only when the first time-out is at least the gap. Otherwise it
  // spends the whole time-out and times out. The second duration is ignored.
  platform::StreamResult Read(std::span<char> buffer, std::chrono::milliseconds first,
                              std::chrono::milliseconds) override {
    // At the end of the bytes, or with a time-out shorter than the gap, the caller sees only
    // silence.
    if (next_ >= bytes_.size() || first.count() < gap_ms_) {
      clock_.Advance(first);
      return {platform::StreamStatus::kTimedOut, 0};
    }
    clock_.Advance(std::chrono::milliseconds(gap_ms_));
    buffer[0] = bytes_[next_++];
    return {platform::StreamStatus::kOk, 1};
  }

 private:
  testing::FakeClock& clock_;
  std::string bytes_;
  std::int64_t gap_ms_;
  std::size_t next_ = 0;
};

// A line that never stops sending bytes that are no answer (up to 64 MiB,
// then silence, so that a link without an answer limit still ends).
struct FloodStream final : public ScriptedReadStream {
  // Fills the whole buffer on every call and counts it in delivered, until 64 << 20 bytes have
  // gone out.
  platform::StreamResult Read(std::span<char> buffer, std::chrono::milliseconds, std::chrono::milliseconds) override {
    if (delivered >= (64u << 20)) return {platform::StreamStatus::kTimedOut, 0};
    std::fill(buffer.begin(), buffer.end(), '.');
    delivered += buffer.size();
    return {platform::StreamStatus::kOk, buffer.size()};
  }
  std::size_t delivered = 0;
};

TEST(SmsLink, QuietTimeLimitsSilenceNotTheWholeAnswer) {
  testing::FakeClock clock;
  TSms slow(std::make_unique<TricklingStream>(clock, "\r\nOK\r\n", 7000), Transport::kTcp, clock);
  // Each byte arrives after 7000 ms, below the 8000 ms quiet time. The four bytes up to and
  // including "OK" take 28000 ms, and the trailing "\r\n" is never waited for.
  EXPECT_TRUE(slow.Exchange("atz", "OK", 8000));  // 28 s in all, never 8 s silent
  EXPECT_EQ(slow.LastAnswer(), "\r\nOK");

  // With a 9000 ms gap, every 8000 ms read times out before a byte comes, so nothing is collected.
  TSms slower(std::make_unique<TricklingStream>(clock, "\r\nOK\r\n", 9000), Transport::kTcp, clock);
  EXPECT_FALSE(slower.Exchange("atz", "OK", 8000));
  EXPECT_EQ(slower.LastAnswer(), "");
}

TEST(SmsLink, AnExchangeEndsAtItsDeadlineAndItsAnswerHasALimit) {
  testing::FakeClock clock;
  // A byte every 5 s, never the token: silence never reaches 8 s.
  const std::int64_t start = clock.TickMs();
  // 100000 dots at 5000 ms each would take far longer than the bound checked below. Only an
  // overall deadline can end this exchange.
  TSms dripping(std::make_unique<TricklingStream>(clock, std::string(100000, '.'), 5000), Transport::kTcp, clock);
  EXPECT_FALSE(dripping.Exchange("atz", "OK", 8000));
  EXPECT_LE(clock.TickMs() - start, 3 * 8000 + 60000);

  // A flood is cut at the answer limit, and so is what the error shows.
  auto flood = std::make_unique<FloodStream>();
  const FloodStream& flood_stream = *flood;
  TSms flooding(std::move(flood), Transport::kTcp, clock);
  std::vector<SMS_DATA> list;
  EXPECT_FALSE(flooding.ReadMessages(list));
  // The bound allows three reads of 256 KiB plus 512 bytes each, well below the 64 MiB the stream
  // would deliver.
  EXPECT_LE(flood_stream.delivered, 3u * (256 * 1024 + 512)) << "read on past the limit";
  EXPECT_LE(flooding.LastAnswer().size(), 256u * 1024);
  // rfind at position 0 checks that the text starts with this prefix.
  EXPECT_EQ(flooding.ErrorText().rfind("Failed to get SMS messages. Response: ", 0), 0u);
  EXPECT_LE(flooding.ErrorText().size(), 256u * 1024 + 100);
}

// The store mixes two readable received messages with a submitted one, a truncated PDU, and a raw
// entry whose index field is not a number.
TEST(SmsLink, ReadsAndDeletesReceivedMessagesOnly) {
  SimulatedLine line;
  line.modem.Store(kDeliver, 0);
  const int unsent = line.modem.Store("0011000B916407281553F80000AA0AE8329BFD4697D9EC37", 2, "23");
  const int broken = line.modem.Store("07917283010010F5040B", 1);
  line.modem.Store(kIdDeliver, 1);
  line.modem.StoreRawEntry("9;ATD0123,1,,28", kDeliver);

  auto link = line.Link();
  std::vector<SMS_DATA> list;
  ASSERT_TRUE(link->ReadMessages(list)) << link->ErrorText();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].sender, "27838890001");
  EXPECT_EQ(list[0].text, "hellohello");
  EXPECT_EQ(list[1].sender, "SITE1");
  EXPECT_EQ(list[1].text, "Temperature to low!");

  // Deleted: the two read; kept: the unsent one, the broken one, and the one
  // whose index is not a number.
  std::vector<int> left = line.modem.StoredIndexes();
  // Only the two messages returned are expected to be deleted. The other three entries remain.
  EXPECT_EQ(left, (std::vector<int>{unsent, broken, 1000}));
  // Two warnings are expected for the entries that were read but not returned.
  EXPECT_EQ(link->Warnings().size(), 2u);
  // The non-numeric index contains "ATD0123". No command may carry it to the modem, for example
  // inside a delete command.
  for (const std::string& command : line.modem.Commands()) EXPECT_EQ(command.find("ATD"), std::string::npos);
}

TEST(SmsLink, ReadFailuresAndAnEmptyStore) {
  SimulatedLine line;
  auto link = line.Link();
  std::vector<SMS_DATA> list;
  // An empty store is a success with an empty list, not an error.
  EXPECT_TRUE(link->ReadMessages(list));
  EXPECT_TRUE(list.empty());

  // Echo is off so that the error text holds only the modem's answer.
  line.modem.SetEcho(false);
  line.modem.SetFault("AT+CMGL", ModemFault::kError);
  EXPECT_FALSE(link->ReadMessages(list));
  EXPECT_EQ(link->ErrorText(), "Failed to get SMS messages. Response: \r\nERROR");

  line.modem.SetFault("AT+CMGL", ModemFault::kSilence);
  const std::int64_t before = line.Elapsed();
  EXPECT_FALSE(link->ReadMessages(list));
  EXPECT_EQ(link->ErrorText(), "Failed to get SMS messages. Response: ");
  // Three listing attempts of 100 ms plus a 30000 ms wait each, which is 90300 ms.
  EXPECT_EQ(line.Elapsed() - before, 3 * (100 + 30000));
}

TEST(SmsLink, SubmitsAPdu) {
  SimulatedLine line;
  auto link = line.Link();
  ASSERT_TRUE(link->Submit("+12345", "hello world")) << link->ErrorText();
  ASSERT_EQ(line.modem.Submitted().size(), 1u);
  // The PDU is 22 octets. The CMGS length of 21 leaves out the leading service centre octet "00",
  // as AT+CMGS in PDU mode requires.
  EXPECT_EQ(line.modem.Submitted()[0], "00" "1100" "05912143F5" "0000FF" "0B" "E8329BFD06DDDF723619");
  EXPECT_EQ(line.modem.Commands()[0], "AT+CMGS=21");
  // A successful send needs no escape to leave the prompt.
  EXPECT_EQ(line.modem.EscapesReceived(), 0);
}

// Every failing send must leave nothing submitted and the modem out of prompt mode. Line failures
// send one escape, while a bad phone number fails before any I/O, taking 0 ms.
TEST(SmsLink, SubmitFailures) {
  struct Case {
    const char* name;
    std::function<void(testing::ModemSimulator&)> setup;
    const char* phone;
    const char* error;
    int escapes;
    std::int64_t elapsed_ms;
  } cases[] = {
      {"no prompt", [](auto& m) { m.SetFault("AT+CMGS", ModemFault::kSilence); }, "0123",
       "Failed sending SMS message to: 0123, response: Nothing, timeout occured!", 1, 3 * (100 + 16000) + 100},
      {"prompt refused", [](auto& m) { m.SetFault("AT+CMGS", ModemFault::kError); }, "0123",
       "Failed sending SMS message to: 0123, response: \r\nERROR", 1, 3 * 100 + 100},
      {"network refused", [](auto& m) { m.SetFault("PDU", ModemFault::kError); }, "0123",
       "Failed sending SMS message to: 0123, response: \r\n+CMS ERROR", 1, 200 + 100},
      {"no confirmation", [](auto& m) { m.SetFault("PDU", ModemFault::kSilence); }, "0123",
       "Failed sending SMS message to: 0123, response: Nothing, timeout occured!", 1, 200 + 30000 + 100},
      {"bad phone", [](auto&) {}, "0171 23",
       "Failed sending SMS message to: 0171 23, response: phone number has a character other than a digit: '0171 23'",
       0, 0},
  };
  for (const Case& c : cases) {
    SimulatedLine line;
    line.modem.SetEcho(false);
    c.setup(line.modem);
    auto link = line.Link();
    EXPECT_FALSE(link->Submit(c.phone, "alarm")) << c.name;
    EXPECT_EQ(link->ErrorText(), c.error) << c.name;
    EXPECT_EQ(line.modem.EscapesReceived(), c.escapes) << c.name;
    EXPECT_TRUE(line.modem.Submitted().empty()) << c.name;
    EXPECT_FALSE(line.modem.InPromptMode()) << c.name;
    EXPECT_EQ(line.Elapsed(), c.elapsed_ms) << c.name;
  }
}

// The link on real lines: a pseudo-terminal and a TCP gateway.
void RunAllOperations(TSms& link, testing::ModemSimulator& modem) {
  // Order matters: reading deletes the stored message, so the store is empty before the submit.
  // Each ASSERT stops the later steps once one step fails.
  ASSERT_TRUE(link.InitModem("+491710760000")) << link.ErrorText();
  std::vector<SMS_DATA> list;
  ASSERT_TRUE(link.ReadMessages(list)) << link.ErrorText();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "hellohello");
  EXPECT_TRUE(modem.StoredIndexes().empty());
  ASSERT_TRUE(link.Submit("+46708251358", "hellohello")) << link.ErrorText();
  EXPECT_EQ(modem.Submitted(), (std::vector<std::string>{"0011000B916407281553F80000FF0AE8329BFD4697D9EC37"}));
  EXPECT_EQ(modem.ServiceCentre(), "\"+491710760000\"");
}

// A real pseudo-terminal with the system clock, so the link's serial settings and real waits are
// exercised.
TEST(SmsLink, WorksOnAPseudoTerminal) {
  testing::ModemSimulator modem(platform::SystemClock());
  modem.Store(kDeliver, 0);
  testing::PtyModem line(modem);
  SmsLineSettings settings;
  settings.com = line.SlavePath();
  settings.baudrate = 115200;
  settings.handshake = 2;
  std::string error;
  auto link = TSms::OnSerialPort(settings, platform::SystemClock(), &error);
  ASSERT_TRUE(link) << error;
  RunAllOperations(*link, modem);
}

TEST(SmsLink, WorksThroughATcpGateway) {
  testing::ModemSimulator modem(platform::SystemClock());
  modem.Store(kDeliver, 1);
  // The same operations as on the pseudo-terminal, through a TCP gateway in front of the
  // simulator.
  testing::TcpModem gateway(modem);
  auto link = TSms::OnTcp("127.0.0.1", gateway.Port(), platform::SystemClock());
  RunAllOperations(*link, modem);
}

TEST(SmsLink, OpenFailures) {
  std::string error;
  SmsLineSettings settings;
  settings.com = "/dev/null-modem-missing";
  EXPECT_FALSE(TSms::OnSerialPort(settings, platform::SystemClock(), &error));
  EXPECT_EQ(error, "Failed to open communication port: /dev/null-modem-missing");
  settings.parity = 7;
  // An out-of-range parity makes opening fail, with the reason added to the path in the error.
  EXPECT_FALSE(TSms::OnSerialPort(settings, platform::SystemClock(), &error));
  EXPECT_EQ(error, "Failed to open communication port: /dev/null-modem-missing, Exception: parity 7 is not 0 to 4");

  // A gateway that refuses the connection fails every command at once.
  std::string listen_error;
  // Port 0 obtains a free port. Dropping the listener afterwards leaves it closed, so the
  // connection is refused.
  auto listener = platform::TcpListener::Listen("127.0.0.1", 0, &listen_error);
  ASSERT_TRUE(listener) << listen_error;
  const int port = listener->Port();
  listener.reset();
  auto link = TSms::OnTcp("127.0.0.1", port, platform::SystemClock());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(link->InitModem(""));
  // A refused connection must fail at once instead of running through the command time-outs.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(link->ErrorText(), "GSM Modem not connected.");
  EXPECT_NE(link->TransportError().find("refused"), std::string::npos) << link->TransportError();
}

}  // namespace
}  // namespace telvar::sms
