// TSerialDriver in-process: documents, the channel and tag table, event mode
// as TCP server and TCP client, and command mode on a pseudo-terminal with a
// driven clock.
#include "drivers/serial/serial_driver.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "drivers/serial/tests/serial_devices.h"
#include "testing/fake_clock.h"
#include "testing/pty_pair.h"

namespace telvar::serial {
namespace {

using namespace std::chrono_literals;
using testdevices::AnsweringDevice;
using testdevices::kDeadline;
using testdevices::ReadFor;
using testdevices::ReadLine;
using testdevices::TcpDevice;
using testdevices::WaitUntil;

// Monitor and recipient documents that set only the filter text.
std::string Monitor(const std::string& filter) {
  MonitorProperties p;
  p.filter.SetText(filter);
  return WriteMonitorDocument(p);
}

std::string Recipient(const std::string& filter) {
  RecipientProperties p;
  p.filter.SetText(filter);
  return WriteRecipientDocument(p);
}

// Tags default to single, as the document test shows, so this helper turns that off.
MonitorTagProperties TagProperties(const std::string& filter) {
  MonitorTagProperties p;
  p.filter.SetText(filter);
  p.single = false;
  return p;
}

// Wraps a link into a driver document; every other driver property keeps its default.
std::string Document(const LinkSettings& link, bool command_mode = false) {
  DriverProperties p;
  p.link = link;
  p.commandprotocol = command_mode;
  return DriverDocument(p);
}

// Reads messages until `count` came or the deadline passed.
std::vector<TTelvarMessage> ReadMessages(TSerialDriver& driver, std::size_t count) {
  std::vector<TTelvarMessage> messages;
  // Each round drains every message queued at that moment through ReadFirstMessage and
  // ReadNextMessage and adds them to the list. Rounds repeat until count is reached or the
  // deadline passes, so callers check the size themselves.
  WaitUntil([&] {
    TTelvarMessage record;
    bool present = false;
    EXPECT_TRUE(driver.ReadFirstMessage(record, present)) << driver.LastError();
    while (present) {
      messages.push_back(record);
      EXPECT_TRUE(driver.ReadNextMessage(record, present));
    }
    return messages.size() >= count;
  });
  return messages;
}

// Round trip of tag and recipient documents, and the defaults a tag document falls back on.
TEST(SerialDocuments, ReadBackAndDefaults) {
  MonitorTagProperties tag = TagProperties("pump \"low level\"");
  tag.command = "ST?\\0D";
  tag.solve_filter.SetText("OK");
  tag.forward = "Pump <1> & \"2\"";
  tag.reply = "ACK";
  tag.type = 2;
  MonitorTagProperties read = ReadTagDocument(WriteTagDocument(tag));
  EXPECT_EQ(read.command, tag.command);
  // Filters are compared by their words; the recipient below shows that the words are upper-cased.
  EXPECT_EQ(read.filter.Words(), tag.filter.Words());
  EXPECT_EQ(read.solve_filter.Text(), "OK");
  EXPECT_EQ(read.forward, tag.forward);
  EXPECT_EQ(read.reply, "ACK");
  EXPECT_EQ(read.type, 2);
  EXPECT_FALSE(read.single);

  // Single defaults to true, and a non-numeric value reads as true too.
  EXPECT_TRUE(ReadTagDocument("<?xml version=\"1.0\"?><properties driver=\"qx_serial\"/>").single);
  EXPECT_TRUE(ReadTagDocument("<?xml version=\"1.0\"?><properties driver=\"qx_serial\" single=\"yes\"/>").single);
  // A document for another driver is read with defaults, so single="0" is not applied.
  EXPECT_TRUE(ReadTagDocument("<?xml version=\"1.0\"?><properties driver=\"qx_sms\" single=\"0\"/>").single);

  RecipientProperties recipient;
  recipient.filter.SetText("rpl");
  recipient.fixedtext = true;
  recipient.actiontext = "ON\\0D";
  recipient.reply_script_enable = true;
  // The script contains the sequence that closes an XML CDATA section and must still read back
  // unchanged.
  recipient.reply_script = "return s]]>x;";
  RecipientProperties r = ReadRecipientDocument(WriteRecipientDocument(recipient));
  EXPECT_EQ(r.filter.Words(), std::vector<std::string>{"RPL"});
  EXPECT_TRUE(r.fixedtext);
  EXPECT_EQ(r.actiontext, "ON\\0D");
  EXPECT_EQ(r.reply_script, recipient.reply_script);
  // No flags were set, yet they read back as 254.
  EXPECT_EQ(r.flags, 254);
}

// A driver listening as TCP server on a free port, and one device connected.
struct ServerFixture {
  testing::FakeClock clock;
  TSerialDriver driver;
  std::unique_ptr<platform::TcpConnection> device;

  // Start has to come after every Add call; StartAndConnect then connects to the port the driver
  // reports.
  ServerFixture() : driver(ServerDocument(), clock) {}
  // Port 0, with no serial port and no host, makes the driver listen on a port the system picks.
  static std::string ServerDocument() {
    LinkSettings link;
    link.com.clear();
    link.tcpport = 0;
    return Document(link);
  }
  void StartAndConnect() {
    ASSERT_TRUE(driver.Start()) << driver.LastError();
    ASSERT_NE(driver.ServerPort(), 0);
    std::string error;
    device = platform::TcpConnection::Connect("127.0.0.1", driver.ServerPort(), kDeadline, &error);
    ASSERT_TRUE(device) << error;
  }
  void Send(const std::string& lines) { ASSERT_TRUE(device->WriteAll(lines, 1s).ok()); }
};

// The monitors are added out of order. The more specific filter "alarm pump" must still outrank
// "ALARM", empty filters take what nothing else matches, and lines that start with the recipient
// filter "RPL" become replies, not messages.
TEST(SerialDriverChannels, LinesGoToTheChannelWithTheHighestMatchingFilter) {
  ServerFixture f;
  TSerialDriver& d = f.driver;
  ASSERT_TRUE(d.AddMonitor(1, Monitor("ALARM")));
  ASSERT_TRUE(d.AddMonitor(3, Monitor("")));
  ASSERT_TRUE(d.AddRecipient(7, Recipient("")));
  ASSERT_TRUE(d.AddMonitor(2, Monitor("alarm pump")));
  ASSERT_TRUE(d.AddRecipient(8, Recipient("RPL")));
  MonitorTagProperties high = TagProperties("HIGH");
  high.reply = "ACK";
  ASSERT_TRUE(d.AddMonitorTag(2, 20, WriteTagDocument(high), "L2\\T20"));
  f.StartAndConnect();

  // Five lines give three messages. The pump line goes to monitor 2 and its tag HIGH, the boiler
  // line to monitor 1, "RPL 426 ACT" to recipient 8 as a reply, and "426 ACT" to the empty monitor
  // filter. The recipient line without a reference is dropped.
  f.Send("Alarm pump 3 high\rALARM boiler\rRPL 426 ACT\r426 ACT\rRPL no reference\r");
  std::vector<TTelvarMessage> messages = ReadMessages(d, 3);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].origincode, "L2\\T20");  // ALARM PUMP sorts above ALARM
  EXPECT_EQ(messages[0].eventtext, "Alarm pump 3 high");
  EXPECT_EQ(messages[0].tagnumber, -1);  // not single
  EXPECT_EQ(messages[1].origincode, "L1");
  EXPECT_EQ(messages[1].eventtext, "ALARM boiler");
  EXPECT_EQ(messages[2].origincode, "L3");  // the empty monitor filter, not the empty recipient
  EXPECT_EQ(messages[2].eventtext, "426 ACT");

  // The tag's reply went back on the connection the line came from.
  EXPECT_EQ(ReadLine(*f.device), "ACK");

  TTelvarMessage reply;
  bool present = false;
  ASSERT_TRUE(d.ReadFirstReply(reply, present));
  ASSERT_TRUE(present);
  EXPECT_EQ(reply.recipientid, 8);
  // The reference 426 in the line is read back as sequence number 42.
  EXPECT_EQ(reply.sequencenumber, 42);
  EXPECT_EQ(reply.status, 33);
  // A recipient line without a reply is dropped.
  EXPECT_TRUE(WaitUntil([&] {
    EXPECT_TRUE(d.ReadFirstReply(reply, present));
    EXPECT_FALSE(present);
    return d.IsShutdownAllowed();
  }));

  // As server the driver cannot tell which device a message is for.
  TTelvarMessage out;
  out.eventtext = "to nobody";
  // SendMessage still reports success although nothing reaches the device.
  EXPECT_TRUE(d.SendMessage(8, 1, out));
  EXPECT_EQ(ReadFor(*f.device, 200ms), "");

  // Configuration is closed once started.
  EXPECT_FALSE(d.AddMonitor(9, Monitor("LATE")));
  EXPECT_FALSE(d.AddRecipient(10, Recipient("LATE")));
  // The late monitor was refused, so the line falls to the empty filter of monitor 3.
  f.Send("LATE one\r");
  std::vector<TTelvarMessage> late = ReadMessages(d, 1);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].origincode, "L3");
}

// Pump is single with solve filter OK. The first "pump ok" solves with status 18, the second gives
// no message, and "pump fail" raises again. The fan tag is not single, so its message has tag
// number -1 and the forward text replaces the line. "door open" matches no tag and keeps the
// monitor's origin L1. Six lines give five messages.
TEST(SerialDriverChannels, SingleTagRaisesOnceAndSolvesOnce) {
  ServerFixture f;
  TSerialDriver& d = f.driver;
  ASSERT_TRUE(d.AddMonitor(1, Monitor("")));
  MonitorTagProperties pump = TagProperties("PUMP");
  pump.single = true;
  pump.solve_filter.SetText("OK");
  ASSERT_TRUE(d.AddMonitorTag(1, 5, WriteTagDocument(pump), "L1\\T5"));
  MonitorTagProperties fan = TagProperties("FAN");
  fan.forward = "Fan failure";
  ASSERT_TRUE(d.AddMonitorTag(1, 6, WriteTagDocument(fan), "L1\\T6"));
  f.StartAndConnect();

  f.Send("pump fail\rpump ok\rpump ok\rpump fail\rfan 2\rdoor open\r");
  std::vector<TTelvarMessage> m = ReadMessages(d, 5);
  ASSERT_EQ(m.size(), 5u);
  struct Expected {
    const char* origin;
    int status;
    int tag;
    const char* text;
  };
  const Expected expected[] = {{"L1\\T5", 0, 5, "pump fail"},  {"L1\\T5", 18, 5, "pump ok"},
                               {"L1\\T5", 0, 5, "pump fail"},  {"L1\\T6", 0, -1, "Fan failure"},
                               {"L1", 0, -1, "door open"}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m[i].origincode, expected[i].origin);
    EXPECT_EQ(m[i].status, expected[i].status);
    EXPECT_EQ(m[i].tagnumber, expected[i].tag);
    EXPECT_EQ(m[i].eventtext, expected[i].text);
    // Each message is stamped with a time greater than 1.0.
    EXPECT_GT(m[i].msgtime, 1.0);
  }
}

TEST(SerialDriverChannels, ReceivedLinesHoldBackShutdownUntilRead) {
  ServerFixture f;
  ASSERT_TRUE(f.driver.AddMonitor(1, Monitor("")));
  f.StartAndConnect();
  f.Send("one\r");
  // The line waits in the queue after the stop until a read takes it.
  ASSERT_TRUE(WaitUntil([&] { return !f.driver.IsShutdownAllowed(); }));
  // Stop succeeds, yet the unread line still holds back shutdown.
  EXPECT_TRUE(f.driver.Stop());
  EXPECT_FALSE(f.driver.IsShutdownAllowed());
  std::vector<TTelvarMessage> m = ReadMessages(f.driver, 1);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_TRUE(f.driver.IsShutdownAllowed());
}

TEST(SerialDriverChannels, OverlongUnfinishedLineIsDroppedAndReadingGoesOn) {
  ServerFixture f;
  ASSERT_TRUE(f.driver.AddMonitor(1, Monitor("ALARM")));
  f.StartAndConnect();
  // Past the limit the collected bytes are dropped; the rest of the runaway
  // line is a fragment that no channel takes.
  f.Send(std::string(kMaxLineLength + 100, 'x') + "\rALARM after\r");
  // Only "ALARM after" comes through; nothing stays queued, so shutdown is allowed.
  std::vector<TTelvarMessage> m = ReadMessages(f.driver, 1);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].eventtext, "ALARM after");
  EXPECT_TRUE(f.driver.IsShutdownAllowed());
}

// The texts written for a recipient, on a TCP client connection.
TEST(SerialDriverSend, WritesTheRecipientsTextForEachKindOfMessage) {
  // The test owns the listening side. With a host and port set, the driver connects as TCP client
  // when it starts, and Accept takes that connection.
  TcpDevice device;
  LinkSettings link;
  link.com.clear();
  link.host = "127.0.0.1";
  link.tcpport = device.Port();
  // Start character 2 and end character 3 frame every text the driver writes, as the expected
  // string built below shows.
  link.solout = 2;
  link.eolout = 3;
  testing::FakeClock clock;
  TSerialDriver d(Document(link), clock);
  RecipientProperties fixed;
  fixed.filter.SetText("R1");
  fixed.fixedtext = true;
  // The typed \0D in the alarm text reaches the device as a carriage return, as the expected "ON"
  // plus CR below shows.
  fixed.alarmtext = "ON\\0D";
  fixed.actiontext = "ACKED";
  fixed.solvetext = "OFF";
  fixed.heartbeat = "BEAT";
  ASSERT_TRUE(d.AddRecipient(1, WriteRecipientDocument(fixed)));
  ASSERT_TRUE(d.AddRecipient(2, Recipient("R2")));  // sentences, no heartbeat text
  EXPECT_FALSE(d.SendMessage(1, 1, TTelvarMessage()));  // not started: not sent
  EXPECT_EQ(d.LastError(), "Failed to send message!");
  ASSERT_TRUE(d.Start()) << d.LastError();
  // Accept waits up to kDeadline for the connection that Start opened.
  device.Accept();

  struct Case {
    int recipient, actuator, type, status;
    const char* written;  // nullptr: nothing
  };
  // Recipient 1 writes its alarm text for statuses 0 and 21 and its action text for 17. It writes
  // the solve text for 18 on actuator 1 and for 19 on actuator 0, and nothing for 18 on actuator 2
  // or for 34. Type 4 writes the heartbeat. Recipient 2 has no heartbeat text and recipient 3 does
  // not exist, so neither writes, yet SendMessage succeeds in every case.
  const Case cases[] = {
      {1, 1, 1, 0, "ON\r"},     {1, 1, 1, 17, "ACKED"}, {1, 2, 1, 18, nullptr}, {1, 1, 1, 18, "OFF"},
      {1, 0, 1, 19, "OFF"},     {1, 1, 1, 34, nullptr}, {1, 1, 4, 0, "BEAT"},   {2, 1, 4, 0, nullptr},
      {3, 1, 1, 0, nullptr},    {1, 1, 1, 21, "ON\r"},
  };
  std::string expected;
  for (const Case& c : cases) {
    TTelvarMessage message;
    message.type = c.type;
    message.status = c.status;
    EXPECT_TRUE(d.SendMessage(c.recipient, c.actuator, message)) << d.LastError();
    if (c.written) expected += std::string("\x02") + c.written + "\x03";
  }
  // Every expected write must arrive within the window and in order; any extra bytes would make
  // the strings differ.
  EXPECT_EQ(ReadFor(*device.connection, 300ms), expected);

  TTelvarMessage alarm;
  // The sentence starts with the event time as yyyy/mm/dd hh:nn:ss and the reference 426 for
  // sequence number 42, then carries the event text and the origin name.
  alarm.eventtime = EncodeDateTime({2026, 3, 4, 5, 6, 7});
  alarm.sequencenumber = 42;
  alarm.eventtext = "Boiler pressure";
  alarm.originname = "Plant";
  ASSERT_TRUE(d.SendMessage(2, 1, alarm));
  // Reads up to the end character 3 rather than a CR.
  std::string line = ReadLine(*device.connection, '\x03');
  EXPECT_EQ(line.rfind("\x02" "2026/03/04 05:06:07, 426 ", 0), 0u) << line;
  EXPECT_NE(line.find("Boiler pressure, Plant"), std::string::npos) << line;

  // The device goes away: the write fails and says so.
  device.connection->Close();
  // Repeated because writes to a closed TCP connection can still succeed until the close is
  // noticed.
  bool failed = WaitUntil([&] { return !d.SendMessage(1, 1, TTelvarMessage()); });
  EXPECT_TRUE(failed);
  EXPECT_EQ(d.LastError(), "Failed to send message!");
}

// The monitor's pre-process script, the recipient's reply and format scripts,
// each found under its owner's name, on a TCP client connection.
TEST(SerialDriverScripts, TransformRepliesAndFormatByOwner) {
  TcpDevice device;
  DriverProperties p;
  p.link.com.clear();
  p.link.host = "127.0.0.1";
  p.link.tcpport = device.Port();
  p.recipientreplies = true;
  p.script_enable = true;
  // The driver script defines Tidy, which the monitor script calls. The monitor script runs before
  // tag matching, so "P1" becomes "PUMP" and tag 3's filter matches.
  p.script = "function Tidy(s) { return s.replace('P1', 'PUMP'); }";
  testing::FakeClock clock;
  TSerialDriver d(DriverDocument(p), clock);
  MonitorProperties monitor;
  monitor.filter.SetText("ALM");
  monitor.script_enable = true;
  monitor.script = "return Tidy(sIncomingMessage);";
  ASSERT_TRUE(d.AddMonitor(1, WriteMonitorDocument(monitor)));
  ASSERT_TRUE(d.AddMonitorTag(1, 3, WriteTagDocument(TagProperties("PUMP")), "L1\\T3"));
  RecipientProperties recipient;
  recipient.filter.SetText("R2");
  recipient.reply_script_enable = true;
  // Turns "R2 426 OKAY" into a line the driver reads as a reply, with the same sequence number 42
  // and status 33 that "ACT" gives in the channel test.
  recipient.reply_script = "return sIncomingMessage.replace('OKAY', 'ACT');";
  recipient.format_script_enable = true;
  // For sequence number 42 the script sees 426, as the expected "MSG 426 Boiler" shows.
  recipient.format_script = "return 'MSG ' + iSequenceNumber + ' ' + sEventText;";
  ASSERT_TRUE(d.AddRecipient(2, WriteRecipientDocument(recipient)));
  ASSERT_TRUE(d.Start()) << d.LastError();
  device.Accept();

  ASSERT_TRUE(device.connection->WriteAll("ALM P1 dry\rR2 426 OKAY\r", 1s).ok());
  std::vector<TTelvarMessage> m = ReadMessages(d, 1);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].origincode, "L1\\T3");
  EXPECT_EQ(m[0].eventtext, "ALM PUMP dry");
  TTelvarMessage reply;
  bool present = false;
  ASSERT_TRUE(WaitUntil([&] {
    EXPECT_TRUE(d.ReadFirstReply(reply, present));
    return present;
  }));
  EXPECT_EQ(reply.sequencenumber, 42);
  EXPECT_EQ(reply.status, 33);

  TTelvarMessage out;
  out.sequencenumber = 42;
  out.eventtext = "Boiler";
  ASSERT_TRUE(d.SendMessage(2, 1, out)) << d.LastError();
  EXPECT_EQ(ReadLine(*device.connection), "MSG 426 Boiler");
}

// Command mode -----------------------------------------------------------------

LinkTimings ShortLines() {
  LinkTimings timings;
  timings.line = 100ms;
  return timings;
}

// The driver talks to the pseudo-terminal's slave path while AnsweringDevice plays the device on
// the master. The fake clock decides when a poll is due.
struct CommandFixture {
  testing::PtyPair pty;
  testing::FakeClock clock;
  TSerialDriver driver;
  explicit CommandFixture(double interval_seconds) : driver(CommandDocument(pty, interval_seconds), clock, ShortLines()) {}
  static std::string CommandDocument(const testing::PtyPair& pty, double interval_seconds) {
    DriverProperties p;
    p.link.com = pty.SlavePath();
    p.commandprotocol = true;
    // Seconds become days: 60 gives 60 / 86400.
    p.interval = interval_seconds / 86400.0;
    return DriverDocument(p);
  }
  std::string Tag(const std::string& command, int type, bool single, const std::string& solve = "",
                  const std::string& reply = "") {
    MonitorTagProperties p;
    p.command = command;
    p.type = type;
    p.single = single;
    p.solve_filter.SetText(solve);
    p.reply = reply;
    return WriteTagDocument(p);
  }
};

// Four polls, one minute apart. Tag 12 is a hint and tag 14 has no command, so neither is ever
// sent. Tag 13 is not single: it keeps its tag number, and its reply CLR is sent after each
// answer. S1 answers fail, ok, OK, fail, so it raises, solves ("ok" matches OK), stays silent on
// the repeated solve answer and raises again.
TEST(SerialDriverCommandMode, PollsTagsAndSilencesRepeatedSolveAnswers) {
  CommandFixture f(60);
  TSerialDriver& d = f.driver;
  ASSERT_TRUE(d.AddMonitor(1, Monitor("ignored in command mode")));
  ASSERT_TRUE(d.AddMonitorTag(1, 11, f.Tag("S1?", 1, true, "OK"), "L1\\T11"));
  ASSERT_TRUE(d.AddMonitorTag(1, 12, f.Tag("S2?", 3, true), "L1\\T12"));          // a hint: never polled
  ASSERT_TRUE(d.AddMonitorTag(1, 13, f.Tag("S3?", 2, false, "", "CLR"), "L1\\T13"));  // not single: number kept
  ASSERT_TRUE(d.AddMonitorTag(1, 14, f.Tag("", 1, true), "L1\\T14"));             // no command
  std::deque<std::string> s1 = {"FAIL 1", "ok", "OK", "FAIL 2"};
  AnsweringDevice device(f.pty.Master(), [&](const std::string& command, bool&) -> std::string {
    if (command == "S1?") {
      std::string answer = s1.front();
      s1.pop_front();
      return answer;
    }
    // The literal is split so that the 3 is not read as part of the hex escape. Every other
    // command, CLR included, gets DONE.
    return command == "S3?" ? "V\x01" "3" : "DONE";
  });
  ASSERT_TRUE(d.Start()) << d.LastError();
  EXPECT_FALSE(d.AddMonitor(2, Monitor("")));

  std::vector<std::vector<TTelvarMessage>> polls;
  for (int poll = 0; poll < 4; ++poll) {
    std::vector<TTelvarMessage> got;
    TTelvarMessage record;
    bool present = false;
    // The first read of a due poll sends the commands and returns their messages.
    ASSERT_TRUE(d.ReadFirstMessage(record, present)) << d.LastError();
    while (present) {
      got.push_back(record);
      ASSERT_TRUE(d.ReadNextMessage(record, present));
    }
    polls.push_back(got);
    // Not due yet: nothing is sent.
    ASSERT_TRUE(d.ReadFirstMessage(record, present));
    EXPECT_FALSE(present);
    // Makes the next poll due.
    f.clock.Advance(60s);
  }
  const int expected_status[] = {0, 18, -1, 0};  // -1: the repeated solve answer is silent
  for (int poll = 0; poll < 4; ++poll) {
    SCOPED_TRACE(poll);
    const std::vector<TTelvarMessage>& got = polls[poll];
    std::size_t s1_count = expected_status[poll] < 0 ? 0 : 1;
    ASSERT_EQ(got.size(), s1_count + 1);
    if (s1_count) {
      EXPECT_EQ(got[0].origincode, "L1\\T11");
      EXPECT_EQ(got[0].status, expected_status[poll]);
      EXPECT_EQ(got[0].tagnumber, 11);
    }
    const TTelvarMessage& s3 = got.back();
    EXPECT_EQ(s3.origincode, "L1\\T13");
    EXPECT_EQ(s3.tagnumber, 13);
    EXPECT_EQ(s3.type, 2);
    // The control byte in the answer is shown as a question mark.
    EXPECT_EQ(s3.eventtext, "V?3");
  }
  std::vector<std::string> commands = device.Commands();
  const std::vector<std::string> one_poll = {"S1?", "S3?", "CLR"};
  // Three commands per poll, over four polls.
  ASSERT_EQ(commands.size(), 12u);
  for (std::size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(commands[i], one_poll[i % 3]) << i;
}

// Interval 300 seconds. After one good poll the device goes silent, and the next due poll fails
// with a timeout. The driver then retries one minute after that failure, sooner than the interval.
TEST(SerialDriverCommandMode, FailedPollBacksOffOneMinute) {
  CommandFixture f(300);
  TSerialDriver& d = f.driver;
  ASSERT_TRUE(d.AddMonitor(1, Monitor("")));
  ASSERT_TRUE(d.AddMonitorTag(1, 1, f.Tag("A?", 1, true), "L1\\T1"));
  ASSERT_TRUE(d.AddMonitorTag(1, 2, f.Tag("B?", 1, true), "L1\\T2"));
  // Atomic because the device thread reads it while the test writes it.
  std::atomic<bool> answering{true};
  AnsweringDevice device(f.pty.Master(), [&](const std::string& command, bool& silent) {
    silent = !answering;
    return command + " fine";
  });
  ASSERT_TRUE(d.Start());
  TTelvarMessage record;
  bool present = false;
  ASSERT_TRUE(d.ReadFirstMessage(record, present)) << d.LastError();
  ASSERT_TRUE(present);
  ASSERT_TRUE(d.ReadNextMessage(record, present));
  ASSERT_TRUE(present);

  answering = false;
  f.clock.Advance(300s);
  // The failed poll makes ReadFirstMessage return false.
  EXPECT_FALSE(d.ReadFirstMessage(record, present));
  EXPECT_FALSE(present);
  EXPECT_EQ(d.LastError(), "Failed to execute command: A?, timeout!");
  // Four attempts of A?; B? is skipped after a silent answer.
  std::vector<std::string> commands = device.Commands();
  EXPECT_EQ(commands, (std::vector<std::string>{"A?", "B?", "A?", "A?", "A?", "A?"}));

  // Retried one minute after the failed attempt, not before.
  f.clock.Advance(59s);
  EXPECT_FALSE(d.ReadFirstMessage(record, present));
  EXPECT_EQ(device.Commands().size(), 6u);
  answering = true;
  // 61 seconds after the failure the poll is due again and sends A? and B?, two more commands.
  f.clock.Advance(2s);
  EXPECT_TRUE(d.ReadFirstMessage(record, present)) << d.LastError();
  EXPECT_TRUE(present);
  EXPECT_EQ(device.Commands().size(), 8u);
}

// In command mode a message goes out as a command, here the fixed alarm text, and counts as sent
// only if the device answers.
TEST(SerialDriverCommandMode, SendMessageIsACommandExchange) {
  CommandFixture f(60);
  TSerialDriver& d = f.driver;
  RecipientProperties r;
  r.fixedtext = true;
  r.alarmtext = "SET 1";
  ASSERT_TRUE(d.AddRecipient(4, WriteRecipientDocument(r)));
  std::atomic<bool> silent_device{false};
  AnsweringDevice device(f.pty.Master(), [&](const std::string&, bool& silent) {
    silent = silent_device;
    return std::string("DONE");
  });
  ASSERT_TRUE(d.Start());
  EXPECT_TRUE(d.SendMessage(4, 1, TTelvarMessage())) << d.LastError();
  EXPECT_EQ(device.Commands(), std::vector<std::string>{"SET 1"});
  silent_device = true;
  // A silent device makes the send fail with the generic send error; afterwards nothing holds back
  // shutdown.
  EXPECT_FALSE(d.SendMessage(4, 1, TTelvarMessage()));
  EXPECT_EQ(d.LastError(), "Failed to send message!");
  EXPECT_TRUE(d.IsShutdownAllowed());
}

}  // namespace
}  // namespace telvar::serial
