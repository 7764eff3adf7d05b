/*
 * Runs the serial driver's links against real peers: a pseudo-terminal pair stands in for a serial
 * device, and loopback sockets stand in for network devices. SerialDataLink cases drive
 * CommandExchange through an answer, silence, a partial answer, echo and failed opens.
 * SerialDataThread cases check that the receive thread frames lines into ReceivedLines, writes the
 * lines queued on OutgoingLines and publishes its TCP client connection. TTCPServer cases cover
 * per-connection lines and replies, the connection cap, idle closing, a full list of lines,
 * used-up descriptors and listen errors. Devices answer from std::async threads, and every wait
 * polls a condition against a deadline.
 */
#include "drivers/serial/serial_data_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "drivers/serial/serial_data_thread.h"
#include "platform/tcp_stream.h"
#include "testing/descriptor_exhaustion.h"
#include "testing/pty_pair.h"

namespace telvar::serial {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A short line time-out keeps the time-out paths quick: a silent device costs four attempts of 300
// ms, about 1.2 s.
constexpr milliseconds kShortLine{300};
// A generous bound for waits on a peer that normally end much sooner.
constexpr milliseconds kDeadline{5000};

// The default timings with only the line time-out shortened.
LinkTimings Short() {
  LinkTimings timings;
  timings.line = kShortLine;
  return timings;
}

// Reads from `stream` until `expected` bytes came or the deadline passed.
std::string ReadBytes(platform::ByteStream& stream, std::size_t expected, milliseconds deadline = kDeadline) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (got.size() < expected && std::chrono::steady_clock::now() < until) {
    char buffer[256];
    // Never asks for more than is still missing, so bytes past the expected count stay in the
    // stream.
    std::size_t want = std::min(sizeof buffer, expected - got.size());
    auto r = stream.Read(std::span<char>(buffer, want), 100ms, 10ms);
    if (r.ok()) got.append(buffer, r.count);
    // A closed or failed stream ends the loop at once, while a time-out simply tries again until
    // the deadline.
    if (r.status == platform::StreamStatus::kClosed || r.status == platform::StreamStatus::kFailed) break;
  }
  return got;
}

template <typename Condition>
bool WaitUntil(Condition condition, milliseconds deadline = kDeadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  // Polls every millisecond, because the conditions are observed values such as list sizes and
  // connection counts, with nothing to wait on.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);  // re-check the observable condition
  }
  return true;
}

// Only com differs from the defaults; the link opens the slave side, and the device reads and
// writes the master side.
LinkSettings SerialOn(const testing::PtyPair& pty) {
  LinkSettings settings;
  settings.com = pty.SlavePath();
  return settings;
}

// A device that answers each command line by a scripted reply.
TEST(SerialDataLinkPty, CommandExchangeWithAnsweringDevice) {
  testing::PtyPair pty;
  SerialDataLink link(Short());
  LinkSettings settings = SerialOn(pty);
  // Answers are framed between STX and ETX, while outgoing lines keep the default end, a CR.
  settings.solin = 2;
  settings.eolin = 3;
  ASSERT_TRUE(link.Open(settings)) << link.ErrorText();

  auto device = std::async(std::launch::async, [&] {
    std::string command = ReadBytes(pty.Master(), 4);
    // Bytes before the start character are ignored, so the framed answer is "OK 12".
    pty.Master().WriteAll("noise\x02OK 12\x03", 1s);
    return command;
  });
  std::string answer;
  EXPECT_TRUE(link.CommandExchange("ST\\1B", settings, &answer)) << link.ErrorText();
  EXPECT_EQ(answer, "OK 12");
  // The escape \1B became one ESC byte: S, T, ESC and CR are the four bytes the device read.
  EXPECT_EQ(device.get(), "ST\x1b\r");
}

TEST(SerialDataLinkPty, SilentDeviceTimesOutAfterFourAttempts) {
  testing::PtyPair pty;
  SerialDataLink link(Short());
  LinkSettings settings = SerialOn(pty);
  ASSERT_TRUE(link.Open(settings));
  std::string answer;
  // Nobody answers, so the command goes out once per attempt, and each attempt waits one line
  // time-out.
  EXPECT_FALSE(link.CommandExchange("PING", settings, &answer));
  EXPECT_EQ(link.ErrorText(), "Failed to execute command: PING, timeout!");
  // Four copies of "PING\r" make the 20 bytes; they are already written, so 200 ms is enough.
  EXPECT_EQ(ReadBytes(pty.Master(), 20, 200ms), "PING\rPING\rPING\rPING\r");
}

TEST(SerialDataLinkPty, PartialAnswerIsReported) {
  testing::PtyPair pty;
  SerialDataLink link(Short());
  LinkSettings settings = SerialOn(pty);
  ASSERT_TRUE(link.Open(settings));
  // The device sends a line without its end character.
  auto device = std::async(std::launch::async, [&] {
    // Reads the command "Q" and its CR, then sends text with no end character.
    ReadBytes(pty.Master(), 2);
    pty.Master().WriteAll("HALF", 1s);
  });
  std::string answer;
  EXPECT_FALSE(link.CommandExchange("Q", settings, &answer));
  device.get();
  // The unfinished bytes still come back in the answer and in the error text.
  EXPECT_EQ(answer, "HALF");
  EXPECT_EQ(link.ErrorText(), "Failed to execute command: Q, response: HALF!");
}

TEST(SerialDataLinkPty, EchoIsReadAndDiscarded) {
  testing::PtyPair pty;
  SerialDataLink link(Short());
  LinkSettings settings = SerialOn(pty);
  // With echo on, the link reads its own command back and discards it before taking the answer.
  settings.echo = true;
  ASSERT_TRUE(link.Open(settings));
  auto device = std::async(std::launch::async, [&] {
    std::string command = ReadBytes(pty.Master(), 4);
    pty.Master().WriteAll(command + "VAL 7\r", 1s);  // the echo, then the answer
  });
  std::string answer;
  EXPECT_TRUE(link.CommandExchange("GET", settings, &answer)) << link.ErrorText();
  device.get();
  EXPECT_EQ(answer, "VAL 7");
}

TEST(SerialDataLinkPty, OpenFailuresNameThePort) {
  SerialDataLink link;
  LinkSettings settings;
  settings.com = "/nonexistent/tty";
  EXPECT_FALSE(link.Open(settings));
  EXPECT_EQ(link.ErrorText(), "Failed to open communication port: /nonexistent/tty");
  // Data bits outside 5 to 8 add the setting's exception text to the message that names the port.
  settings.databits = 9;
  EXPECT_FALSE(link.Open(settings));
  EXPECT_EQ(link.ErrorText(),
            "Failed to open communication port: /nonexistent/tty, Exception: data bits 9 is not 5 to 8");
}

// A device server on 127.0.0.1 for client mode.
struct TcpDevice {
  std::unique_ptr<platform::TcpListener> listener;
  std::unique_ptr<platform::TcpConnection> connection;
  TcpDevice() {
    std::string error;
    // Port 0 lets the system choose a free port, which Port() reports.
    listener = platform::TcpListener::Listen("127.0.0.1", 0, &error);
    if (!listener) throw std::runtime_error(error);
  }
  LinkSettings Settings() const {
    LinkSettings settings;
    // An empty com turns the link into a TCP client of host:tcpport.
    settings.com.clear();
    settings.host = "127.0.0.1";
    settings.tcpport = listener->Port();
    return settings;
  }
  void Accept() {
    std::string error;
    connection = listener->Accept(kDeadline, &error);
    if (!connection) throw std::runtime_error("no connection: " + error);
  }
};

TEST(SerialDataLinkTcp, CommandExchangeAndClosingDevice) {
  TcpDevice device;
  SerialDataLink link(Short());
  LinkSettings settings = device.Settings();
  // The connection completes in the listener's backlog before Accept takes it, so Open can come
  // first.
  ASSERT_TRUE(link.Open(settings)) << link.ErrorText();
  device.Accept();
  auto answering = std::async(std::launch::async, [&] {
    std::string command = ReadBytes(*device.connection, 4);
    // The leading LF is skipped, and the CR ends the answer "R1".
    device.connection->WriteAll("\nR1\r", 1s);
    return command;
  });
  std::string answer;
  EXPECT_TRUE(link.CommandExchange("CMD", settings, &answer));
  EXPECT_EQ(answer, "R1");
  EXPECT_EQ(answering.get(), "CMD\r");

  device.connection->Close();  // the device goes away: a read failure ends at once
  EXPECT_FALSE(link.CommandExchange("CMD", settings, &answer));
  // A closed peer gives "comm. failure", not the time-out text.
  EXPECT_EQ(link.ErrorText(), "Failed to execute command: CMD, comm. failure!");
}

TEST(SerialDataLinkTcp, ConnectFailureNamesHostAndPort) {
  TcpDevice device;
  LinkSettings settings = device.Settings();
  // With the listener closed the connection is refused, and the error names host and port.
  device.listener->Close();
  SerialDataLink link;
  EXPECT_FALSE(link.Open(settings));
  EXPECT_EQ(link.ErrorText(), "Failed to open communication socket: 127.0.0.1:" + std::to_string(settings.tcpport));
}

TEST(SerialDataThread, ReceivesLinesAndWritesQueuedLinesOnSerialPort) {
  testing::PtyPair pty;
  LinkSettings settings = SerialOn(pty);
  // Outgoing lines are wrapped in STX and ETX; incoming lines keep the default CR end.
  settings.solout = 2;
  settings.eolout = 3;
  Wakeup wakeup;
  OutgoingLines outgoing(wakeup);
  ReceivedLines received;
  // The same Wakeup is given to the queue and to the thread, so a queued line wakes the thread.
  SerialDataThread thread(settings, &outgoing, &received, &wakeup, Short());
  ASSERT_TRUE(thread.Start()) << thread.ErrorText();

  // The leading LF is skipped and the 0x01 control byte dropped, giving "ALARM PUMP 3"; the CR LF
  // between lines is skipped, giving "SECOND"; "part" has no end, so it stays unfinished.
  pty.Master().WriteAll("\nALARM\x01 PUMP 3\r\r\nSECOND\rpart", 1s);
  ASSERT_TRUE(WaitUntil([&] { return received.Size() == 2; }));
  // Take returns at most the lines present: two here.
  std::vector<ExchangeData> lines = received.Take(5);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "ALARM PUMP 3");
  EXPECT_EQ(lines[1].text, "SECOND");
  // Lines from the serial port carry no socket; writes to the port go through the thread's queue.
  EXPECT_EQ(lines[0].socket, nullptr);

  // "OUT\0D" becomes OUT followed by CR; with STX and ETX around it, that makes six bytes.
  EXPECT_TRUE(outgoing.WriteAndWait("OUT\\0D", kDeadline));
  EXPECT_EQ(ReadBytes(pty.Master(), 6), "\x02OUT\r\x03");
  thread.Stop();
}

TEST(SerialDataThread, QueuedLineIsTakenBackWhenThePortCannotBeOpened) {
  LinkSettings settings;
  settings.com = "/nonexistent/tty";
  Wakeup wakeup;
  OutgoingLines outgoing(wakeup);
  // No received lines are wanted, so the thread only writes.
  SerialDataThread thread(settings, &outgoing, nullptr, &wakeup, Short());
  EXPECT_FALSE(thread.Start());
  EXPECT_EQ(thread.ErrorText(), "Failed to open communication port: /nonexistent/tty");
  // The line queued while no port is open is taken back, so WriteAndWait fails within its 300 ms
  // and leaves the queue empty.
  EXPECT_FALSE(outgoing.WriteAndWait("LOST", 300ms));
  EXPECT_TRUE(outgoing.Empty());
}

TEST(SerialDataThread, TcpClientPublishesItsConnectionForDirectWrites) {
  TcpDevice device;
  Wakeup wakeup;
  OutgoingLines outgoing(wakeup);
  ReceivedLines received;
  // In client mode the thread itself connects to the device's listener.
  SerialDataThread thread(device.Settings(), &outgoing, &received, &wakeup, Short());
  ASSERT_TRUE(thread.Start()) << thread.ErrorText();
  device.Accept();
  device.connection->WriteAll("HELLO\r", 1s);
  ASSERT_TRUE(WaitUntil([&] { return received.Size() == 1; }));
  std::vector<ExchangeData> lines = received.Take(1);
  // The connection is published by the thread, so it is awaited rather than read at once.
  ASSERT_TRUE(WaitUntil([&] { return outgoing.CurrentConnection() != nullptr; }));
  // A line's socket is the connection it came on, so a reply can go back on it.
  EXPECT_EQ(lines[0].socket, outgoing.CurrentConnection());

  // The driver writes on the published connection while the thread reads it.
  SerialDataLink writer;
  // The writer shares the thread's connection and writes while the thread reads it.
  ASSERT_TRUE(writer.Attach(outgoing.CurrentConnection()));
  EXPECT_TRUE(writer.WriteLine("BACK", -1, 13, false));
  EXPECT_EQ(ReadBytes(*device.connection, 5), "BACK\r");

  // Stopping ends the connection: the device reads end-of-stream.
  thread.Stop();
  char byte;
  EXPECT_EQ(device.connection->Read(std::span<char>(&byte, 1), kDeadline, 0ms).status,
            platform::StreamStatus::kClosed);
  // Stop withdraws the published connection, and the attached writer can no longer write.
  EXPECT_EQ(outgoing.CurrentConnection(), nullptr);
  EXPECT_FALSE(writer.WriteLine("LATE", -1, 13, false));
}

TEST(TTCPServer, ReadsLinesOfEachConnectionAndRepliesToTheRightOne) {
  LinkSettings settings;
  settings.com.clear();
  // Port 0 with no listen address listens on all addresses at a free port.
  settings.tcpport = 0;
  ReceivedLines received;
  TTCPServer server(settings, &received);
  ASSERT_TRUE(server.Start()) << server.ErrorText();

  std::string error;
  auto first = platform::TcpConnection::Connect("127.0.0.1", server.Port(), 1s, &error);
  auto second = platform::TcpConnection::Connect("127.0.0.1", server.Port(), 1s, &error);
  ASSERT_TRUE(first && second) << error;
  first->WriteAll("ONE\r", 1s);
  // Waiting for the first line before sending the second fixes their order in the list.
  ASSERT_TRUE(WaitUntil([&] { return received.Size() == 1; }));
  second->WriteAll("TWO\r", 1s);
  ASSERT_TRUE(WaitUntil([&] { return received.Size() == 2; }));
  std::vector<ExchangeData> lines = received.Take(2);
  ASSERT_EQ(lines[1].text, "TWO");
  // Each connection has its own socket, so replies reach only the device that sent the line.
  ASSERT_NE(lines[0].socket, lines[1].socket);

  SerialDataLink writer;
  ASSERT_TRUE(writer.Attach(lines[1].socket));
  ASSERT_TRUE(writer.WriteLine("FOR TWO", -1, 13, false));
  EXPECT_EQ(ReadBytes(*second, 8), "FOR TWO\r");

  // A device that closes ends its thread; the other connection goes on.
  first->Close();
  // The closed connection's thread ends and the server counts it out.
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 1; }));
  second->WriteAll("STILL\r", 1s);
  // Take emptied the list, so one line here is the new "STILL".
  ASSERT_TRUE(WaitUntil([&] { return received.Size() == 1; }));

  server.Stop();
  char byte;
  // Stop closes the remaining connection, and the device reads end-of-stream.
  EXPECT_EQ(second->Read(std::span<char>(&byte, 1), kDeadline, 0ms).status, platform::StreamStatus::kClosed);
}

TEST(TTCPServer, ConnectionsAreCappedAndIdleOnesClosedSoALateDeviceIsServed) {
  LinkSettings settings;
  settings.com.clear();
  settings.tcpport = 0;
  settings.listenaddress = "127.0.0.1";
  ReceivedLines received;
  // At most two connections; a connection that sends nothing for 300 ms is closed.
  TTCPServer server(settings, &received, {.max_connections = 2, .idle_timeout = 300ms});
  ASSERT_TRUE(server.Start()) << server.ErrorText();

  std::string error;
  auto idle_one = platform::TcpConnection::Connect("127.0.0.1", server.Port(), 1s, &error);
  auto idle_two = platform::TcpConnection::Connect("127.0.0.1", server.Port(), 1s, &error);
  ASSERT_TRUE(idle_one && idle_two) << error;
  // Both connections must be counted before the third one, so that the cap is reached.
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 2; }));
  // Over the cap: accepted and closed at once, never read.
  auto over = platform::TcpConnection::Connect("127.0.0.1", server.Port(), 1s, &error);
  ASSERT_TRUE(over) << error;
  over->WriteAll("LOST\r", 1s);
  char byte;
  // The write succeeded at the TCP level, but the server closes the connection without reading it.
  EXPECT_EQ(over->Read(std::span<char>(&byte, 1), kDeadline, 0ms).status, platform::StreamStatus::kClosed);
  EXPECT_EQ(server.ConnectionCount(), 2u);

  // Connections that say nothing are closed after their idle time...
  EXPECT_EQ(idle_one->Read(std::span<char>(&byte, 1), kDeadline, 0ms).status, platform::StreamStatus::kClosed);
  // Closing both idle connections frees the cap for a new device.
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
  // ... and a device that connects then is served.
  auto device = platform::TcpConnection::Connect("127.0.0.1", server.Port(), 1s, &error);
  ASSERT_TRUE(device) << error;
  device->WriteAll("ALARM\r", 1s);
  ASSERT_TRUE(WaitUntil([&] { return received.Size() == 1; }));
  EXPECT_EQ(received.Take(1)[0].text, "ALARM");
}

TEST(TTCPServer, AFullListOfLinesHoldsTheDeviceBackAndLosesNothing) {
  LinkSettings settings;
  settings.com.clear();
  settings.tcpport = 0;
  // The list holds at most three lines; a connection thread waits while the list is full instead
  // of dropping lines.
  ReceivedLines received(3);
  TTCPServer server(settings, &received);
  ASSERT_TRUE(server.Start()) << server.ErrorText();
  std::string error;
  auto device = platform::TcpConnection::Connect("127.0.0.1", server.Port(), 1s, &error);
  ASSERT_TRUE(device) << error;
  std::string burst;
  // Twenty lines, "L0\r" to "L19\r", sent at once.
  for (int i = 0; i < 20; ++i) burst += "L" + std::to_string(i) + "\r";
  ASSERT_TRUE(device->WriteAll(burst, 1s).ok());

  std::vector<std::string> got;
  // Takes one line per poll and checks that the list never holds more than three; all 20 lines
  // must arrive in order.
  ASSERT_TRUE(WaitUntil([&] {
    EXPECT_LE(received.Size(), 3u);
    for (ExchangeData& line : received.Take(1)) got.push_back(line.text);
    return got.size() == 20;
  }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i], "L" + std::to_string(i));

  // A list that stays full does not keep the server from stopping.
  device->WriteAll(burst, 1s);
  ASSERT_TRUE(WaitUntil([&] { return received.Size() == 3; }));
  server.Stop();
}

TEST(TTCPServer, ADeviceThatConnectsWhileDescriptorsAreUsedUpIsServedOnceTheyAreFree) {
  if (testing::kSanitizerNeedsDescriptors) GTEST_SKIP() << testing::kSanitizerNeedsDescriptorsReason;
  LinkSettings settings;
  settings.com.clear();
  settings.tcpport = 0;
  ReceivedLines received;
  TTCPServer server(settings, &received);
  ASSERT_TRUE(server.Start()) << server.ErrorText();
  // A device served first takes every path once while descriptors are there
  // (the sanitizers' type checks need one of their own the first time).
  {
    std::string error;
    auto first = platform::TcpConnection::Connect("127.0.0.1", server.Port(), 1s, &error);
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(first->WriteAll("FIRST\r", 1s).ok());
    ASSERT_TRUE(WaitUntil([&] { return received.Size() == 1; }));
    received.Take(1);
  }
  // The first device's connection closed when it left scope, and its thread has ended.
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
  std::unique_ptr<platform::TcpConnection> device;
  {
    // Uses up the process's descriptors; the one freed goes to the device's socket, so the
    // server's accept fails.
    testing::DescriptorExhaustion exhaustion;
    ASSERT_TRUE(exhaustion.Exhausted());
    exhaustion.FreeOne();  // for the device's own socket; the server's accept fails
    std::string error;
    device = platform::TcpConnection::Connect("127.0.0.1", server.Port(), 1s, &error);
    ASSERT_TRUE(device) << error;
    ASSERT_TRUE(device->WriteAll("ALARM\r", 1s).ok());
    // Not accepted yet, since the server has no descriptor for it.
    EXPECT_EQ(server.ConnectionCount(), 0u);
  }
  // Once the exhaustion ends, the server accepts the waiting connection and reads its line.
  ASSERT_TRUE(WaitUntil([&] { return received.Size() == 1; }));
  EXPECT_EQ(received.Take(1)[0].text, "ALARM");
}

TEST(TTCPServer, AnAddressThatIsNotLocalIsReported) {
  LinkSettings settings;
  settings.tcpport = 0;
  settings.listenaddress = "192.0.2.1";  // documentation range: on no interface here
  ReceivedLines received;
  TTCPServer server(settings, &received);
  EXPECT_FALSE(server.Start());
  // The error text names the address that could not be used.
  EXPECT_NE(server.ErrorText().find("192.0.2.1"), std::string::npos) << server.ErrorText();
}

TEST(TTCPServer, PortInUseIsReported) {
  std::string error;
  // Holds a port on all addresses, so the server's listen on the same port fails.
  auto taken = platform::TcpListener::Listen("0.0.0.0", 0, &error);
  ASSERT_TRUE(taken) << error;
  LinkSettings settings;
  settings.tcpport = taken->Port();
  ReceivedLines received;
  TTCPServer server(settings, &received);
  EXPECT_FALSE(server.Start());
  // rfind from position 0 checks that the error starts with this prefix; the system's error text
  // follows it.
  EXPECT_EQ(server.ErrorText().rfind("Failed to listen at socket: " + std::to_string(settings.tcpport) + ", error:", 0),
            0u)
      << server.ErrorText();
}

}  // namespace
}  // namespace telvar::serial
