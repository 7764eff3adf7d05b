/*
 * Tests the SMS driver and its property documents against an in-memory modem whose time is a fake
 * clock. SimulatedDriver gives the driver a link factory that counts each link it opens and serves
 * the simulated modem. Tests store SMS-DELIVER PDUs built by Deliver in the modem, then read the
 * resulting messages with Poll (ReadFirstMessage, then ReadNextMessage) and the replies with
 * Replies (ReadNextReply). Outgoing messages go through SendMessage and are compared with the PDUs
 * the simulator records as submitted. Monitors are added before their tags, since a tag for an
 * unknown monitor is refused, and Start compiles the scripts.
 */
#include "drivers/sms/sms_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "drivers/sms/gsm_alphabet.h"
#include "drivers/sms/pdu.h"
#include "drivers/toolkit/message_text.h"
#include "testing/fake_clock.h"
#include "testing/modem/modem_simulator.h"

namespace telvar::sms {
namespace {

using testing::ModemFault;

// Each byte becomes two upper-case hex digits. The three-byte buffer leaves room for snprintf's
// terminator.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buffer[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    out += buffer;
  }
  return out;
}

// An SMS-DELIVER with a service centre field, from `sender`.
std::string Deliver(const std::string& sender, std::string_view text) {
  // The length byte written before the user data is the number of GSM codes (septets), not the
  // packed byte count. "0000" is the protocol-identifier and data-coding-scheme pair for the
  // default 7-bit alphabet.
  std::vector<std::uint8_t> codes = TextToGsm(text);
  return "07919471060040F0" + std::string("04") + EncodeAddress(sender) + "0000" + "62211291000000" +
         Hex({static_cast<std::uint8_t>(codes.size())}) + Hex(Pack7Bit(codes));
}

std::string DriverDocument(double interval_seconds = 30, bool scripting = false, const std::string& script = "") {
  DriverProperties p;
  p.line.com = "COM3";
  p.provider = "+491710760000";
  // The interval is stored in days, so the default 30 seconds is 30 / 86400.0.
  p.interval = interval_seconds / 86400.0;
  p.script_enable = scripting;
  p.script = script;
  return WriteDriverDocument(p);
}

std::string MonitorDocument(const std::string& phone, const std::string& script = "") {
  MonitorProperties p;
  p.phone = phone;
  // A monitor's script is enabled only when a script is given.
  p.script_enable = !script.empty();
  p.script = script;
  return WriteMonitorDocument(p);
}

std::string TagDocument(const std::string& filter, int type = 1, bool single = false, const std::string& solve = "",
                        const std::string& forward = "", const std::string& reply = "") {
  MonitorTagProperties p;
  p.type = type;
  p.category = 3;
  p.single = single;
  p.filter.SetText(filter);
  p.solve_filter.SetText(solve);
  p.forward = forward;
  p.reply = reply;
  return WriteTagDocument(p);
}

std::string RecipientDocument(const std::string& phone, bool fixedtext = false, const std::string& heartbeat = "") {
  RecipientProperties p;
  p.phone = phone;
  p.fixedtext = fixedtext;
  p.heartbeat = heartbeat;
  p.alarmtext = "ON";
  p.solvetext = "OFF";
  return WriteRecipientDocument(p);
}

// A driver whose every link runs on an in-memory modem; waits move the fake
// clock instead of taking time.
struct SimulatedDriver {
  testing::FakeClock clock;
  // The modem shares the fake clock, so the driver's waits advance that clock instead of taking
  // real time.
  testing::ModemSimulator modem{clock};
  int links_opened = 0;
  std::unique_ptr<TSmsDriver> driver;

  explicit SimulatedDriver(const std::string& document = DriverDocument()) {
    // The factory ignores the properties and the error pointer. Each call counts one link and
    // returns a serial-transport TSms over a new stream on the same modem.
    driver = std::make_unique<TSmsDriver>(document, clock, [this](const DriverProperties&, std::string*) {
      ++links_opened;
      return std::make_unique<TSms>(std::make_unique<testing::SimulatedModemStream>(modem, clock),
                                    TSms::Transport::kSerial, clock);
    });
  }

  // Polls (advancing the clock past the interval first) and returns what came.
  std::vector<TTelvarMessage> Poll() {
    // Advancing one hour always passes the poll interval, so each call reaches the modem.
    clock.Advance(std::chrono::hours(1));
    std::vector<TTelvarMessage> out;
    TTelvarMessage record;
    bool present = false;
    // The first read must succeed. After that, records are collected while `present` stays true.
    EXPECT_TRUE(driver->ReadFirstMessage(record, present)) << driver->LastError();
    while (present) {
      out.push_back(record);
      EXPECT_TRUE(driver->ReadNextMessage(record, present));
    }
    return out;
  }
  std::vector<TTelvarMessage> Replies() {
    std::vector<TTelvarMessage> out;
    TTelvarMessage record;
    bool present = false;
    while (driver->ReadNextReply(record, present) && present) out.push_back(record);
    return out;
  }
  int ListCommands() const {
    auto commands = modem.Commands();
    // Counts the list commands the modem received, which is one per poll that actually reached the
    // modem.
    return static_cast<int>(std::count(commands.begin(), commands.end(), "at+cmgl=4"));
  }
};

TEST(SmsDocuments, RoundTripAndDefaults) {
  DriverProperties d;
  d.host = "gw \"1\"";
  d.tcpport = 4001;
  d.line = {"", 19200, 7, 2, 2, 1};
  // The quotes here, and the "]]>" and "<b>" in the script, check that writing and reading the
  // document escape markup.
  d.provider = "+49\"1";  // a quote must not break the document
  d.interval = 0.5;
  d.script_enable = true;
  d.script = "var a = 1; // ]]> and <b>";
  DriverProperties r = ReadDriverDocument(WriteDriverDocument(d));
  EXPECT_EQ(r.host, d.host);
  EXPECT_EQ(r.tcpport, 4001);
  EXPECT_EQ(r.line.com, "");
  EXPECT_EQ(r.line.baudrate, 19200);
  EXPECT_EQ(r.line.databits, 7);
  EXPECT_EQ(r.line.stopbits, 2);
  EXPECT_EQ(r.line.parity, 2);
  EXPECT_EQ(r.line.handshake, 1);
  EXPECT_EQ(r.provider, d.provider);
  EXPECT_DOUBLE_EQ(r.interval, 0.5);
  EXPECT_TRUE(r.script_enable);
  EXPECT_EQ(r.script, d.script);

  // No document keeps the defaults; a document without the interval polls at once.
  DriverProperties defaults = ReadDriverDocument("");
  EXPECT_EQ(defaults.line.com, "COM1");
  EXPECT_DOUBLE_EQ(defaults.interval, 30.0 / 86400.0);
  // In a sparse document an unreadable baudrate falls back to 9600. A missing port reads as empty,
  // and a missing interval reads as 0, which means polling at once.
  DriverProperties sparse = ReadDriverDocument("<?xml version=\"1.0\"?><properties driver=\"QX_SMS\" baudrate=\"x\"/>");
  EXPECT_EQ(sparse.line.baudrate, 9600);
  EXPECT_EQ(sparse.line.com, "");
  EXPECT_EQ(sparse.interval, 0);
  // Only a document for a driver other than QX_SMS with an empty port gets COM1.
  EXPECT_EQ(ReadDriverDocument("<?xml version=\"1.0\"?><properties driver=\"qx_serial\" com=\"\"/>").line.com, "COM1");

  RecipientProperties rp;
  rp.flags = 2 + 32;
  rp.phone = "+4917&1";
  rp.fixedtext = true;
  rp.heartbeat = "alive <ok>";
  rp.alarmtext = "ON";
  rp.solvetext = "OFF";
  rp.reply_script_enable = true;
  rp.reply_script = "return sIncomingMessage;";
  RecipientProperties rr = ReadRecipientDocument(WriteRecipientDocument(rp));
  EXPECT_EQ(rr.flags, 34);
  EXPECT_EQ(rr.phone, rp.phone);
  EXPECT_TRUE(rr.fixedtext);
  EXPECT_EQ(rr.heartbeat, rp.heartbeat);
  EXPECT_EQ(rr.alarmtext, "ON");
  EXPECT_EQ(rr.solvetext, "OFF");
  EXPECT_FALSE(rr.format_script_enable);
  EXPECT_TRUE(rr.reply_script_enable);
  EXPECT_EQ(rr.reply_script, rp.reply_script);
  // The recipient flags default to 254 when there is no document.
  EXPECT_EQ(ReadRecipientDocument("").flags, 254);

  MonitorTagProperties t = ReadTagDocument(TagDocument("\"too low\" temp", 2, true, "ok", "fwd & co", "thanks"));
  EXPECT_EQ(t.type, 2);
  EXPECT_EQ(t.category, 3);
  EXPECT_TRUE(t.single);
  EXPECT_EQ(t.filter.Text(), "\"too low\" temp");
  EXPECT_EQ(t.solve_filter.Text(), "ok");
  EXPECT_EQ(t.forward, "fwd & co");
  EXPECT_EQ(t.reply, "thanks");
}

TEST(SmsDocuments, ShortPhone) {
  // These cases show the rule: a number starting with + or 0 is reduced to its last 9 characters,
  // while a number with no such prefix, or one only 9 characters long, is kept whole. This is what
  // lets the international and national forms of one phone match.
  EXPECT_EQ(ShortPhone("+491711234567"), "711234567");
  EXPECT_EQ(ShortPhone("01711234567"), "711234567");
  EXPECT_EQ(ShortPhone("4917112345"), "4917112345");  // no leading 0 or +
  EXPECT_EQ(ShortPhone("+12345678"), "+12345678");    // 9 characters: whole
}

// The processing table: who sent it decides monitor, tag or reply.
TEST(SmsDriver, ProcessesReceivedMessages) {
  // Monitor 3 has two tags, and monitor 4 is matched by name. Recipients 7 and 8 share one phone
  // in its two forms.
  SimulatedDriver s;
  TSmsDriver& d = *s.driver;
  ASSERT_TRUE(d.AddMonitor(3, MonitorDocument("01711234567")));
  ASSERT_TRUE(d.AddMonitorTag(3, 30, TagDocument("temp"), "L3\\T30"));
  ASSERT_TRUE(d.AddMonitorTag(3, 31, TagDocument("door open", 2, false, "", "Door!"), "L3\\T31"));
  ASSERT_TRUE(d.AddMonitor(4, MonitorDocument("SITE1")));
  ASSERT_TRUE(d.AddRecipient(7, RecipientDocument("+491609876543")));
  ASSERT_TRUE(d.AddRecipient(8, RecipientDocument("01609876543")));

  s.modem.Store(Deliver("+491711234567", "Temp too high"));      // international form of monitor 3
  s.modem.Store(Deliver("01711234567", "the DOOR is open"));     // national form, forward text
  s.modem.Store(Deliver("01711234567", "power failure"));        // no tag matches
  s.modem.Store(Deliver("+15550001", "1236 ACT"));               // unknown sender: dropped
  s.modem.Store(Deliver("+491609876543", "1236 REJ"));           // both recipients answer
  s.modem.Store(Deliver("+491711234567", "1236 REJ"));           // from a monitor: its tags
  s.modem.Store(Deliver("+491609876543", "thanks"));             // no reference: no reply

  std::vector<TTelvarMessage> messages = s.Poll();
  // Of the seven stored texts, four become messages. The unknown sender is dropped, the recipient
  // texts become replies or nothing, and a reference-like text from a monitor is treated as that
  // monitor's message.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].origincode, "L3\\T30");
  EXPECT_EQ(messages[0].eventtext, "Temp too high");
  EXPECT_EQ(messages[0].type, 1);
  EXPECT_EQ(messages[0].category, 3);
  EXPECT_EQ(messages[0].status, 0);
  EXPECT_EQ(messages[0].tagnumber, -1);  // not a single tag
  EXPECT_GT(messages[0].msgtime, 1.0);
  EXPECT_EQ(messages[1].origincode, "L3\\T31");
  EXPECT_EQ(messages[1].eventtext, "Door!");
  EXPECT_EQ(messages[1].type, 2);
  // A text that matches no tag is raised on the monitor itself, whose origin code is "L3".
  EXPECT_EQ(messages[2].origincode, "L3");
  EXPECT_EQ(messages[2].eventtext, "power failure");
  EXPECT_EQ(messages[3].origincode, "L3");
  EXPECT_EQ(messages[3].eventtext, "1236 REJ");

  std::vector<TTelvarMessage> replies = s.Replies();
  ASSERT_EQ(replies.size(), 2u);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // One answer from a phone shared by recipients 7 and 8 gives one reply to each. "1236 REJ"
    // yields sequence number 123 and status 36.
    EXPECT_EQ(replies[i].recipientid, i == 0 ? 7 : 8);
    EXPECT_EQ(replies[i].sequencenumber, 123);
    EXPECT_EQ(replies[i].status, 36);
    EXPECT_GT(replies[i].msgtime, 1.0);
  }
  // Every stored message, including the dropped ones, is deleted from the modem after the poll.
  EXPECT_TRUE(s.modem.StoredIndexes().empty());
}

TEST(SmsDriver, IdSenderMatchesMonitorByName) {
  SimulatedDriver s;
  ASSERT_TRUE(s.driver->AddMonitor(4, MonitorDocument("SITE1")));
  // No sender number: the ID at the start of the text names the transmitter.
  s.modem.Store("0004008100009930925161958019D324B5181B51CB6D78591EA6D7E56510FD0D62BFEF21");
  std::vector<TTelvarMessage> messages = s.Poll();
  ASSERT_EQ(messages.size(), 1u);
  // The text's start names monitor "SITE1", so the message is raised on L4 with the identifier
  // removed from the event text.
  EXPECT_EQ(messages[0].origincode, "L4");
  EXPECT_EQ(messages[0].eventtext, "Temperature to low!");
}

TEST(SmsDriver, SingleTagWithSolveFilterRaisesAndSolvesOnce) {
  SimulatedDriver s;
  ASSERT_TRUE(s.driver->AddMonitor(1, MonitorDocument("0301234567")));
  ASSERT_TRUE(s.driver->AddMonitorTag(1, 12, TagDocument("pump", 1, true, "ok"), "L1\\T12"));
  const std::string phone = "+49301234567";
  struct Step {
    const char* text;
    int status;  // -1: nothing raised
  } steps[] = {{"pump failure", 0}, {"pump OK", 18}, {"pump ok again", -1}, {"pump failure", 0}, {"pump ok", 18}};
  for (const Step& step : steps) {
    s.modem.Store(Deliver(phone, step.text));
    std::vector<TTelvarMessage> messages = s.Poll();
    if (step.status < 0) {
      EXPECT_TRUE(messages.empty()) << step.text;
      continue;
    }
    ASSERT_EQ(messages.size(), 1u) << step.text;
    EXPECT_EQ(messages[0].status, step.status) << step.text;
    EXPECT_EQ(messages[0].tagnumber, 12) << step.text;
  }
}

TEST(SmsDriver, TagsMatchInOrderOfFilterWordsThenDepth) {
  SimulatedDriver s;
  TSmsDriver& d = *s.driver;
  ASSERT_TRUE(d.AddMonitor(1, MonitorDocument("12345")));
  // Tag 4's words, upper-cased and sorted, rank above the single word "ALARM". Of the two tags
  // with the same words, the deeper L1\L2\T3 wins. The empty filter catches everything else.
  ASSERT_TRUE(d.AddMonitorTag(1, 1, TagDocument(""), "L1\\T1"));               // catch-all
  ASSERT_TRUE(d.AddMonitorTag(1, 2, TagDocument("ALARM"), "L1\\T2"));
  ASSERT_TRUE(d.AddMonitorTag(1, 3, TagDocument("alarm"), "L1\\L2\\T3"));       // same words, deeper
  ASSERT_TRUE(d.AddMonitorTag(1, 4, TagDocument("alarm fire"), "L1\\T4"));      // "FIRE\nALARM" sorts higher
  // Adding a tag for monitor 9, which does not exist, fails and sets the error text.
  EXPECT_FALSE(d.AddMonitorTag(9, 5, TagDocument("x"), "L9\\T5"));
  EXPECT_EQ(d.LastError(), "Monitor 9 does not exists! ");

  const std::pair<const char*, const char*> cases[] = {
      {"fire alarm", "L1\\T4"}, {"alarm", "L1\\L2\\T3"}, {"hello", "L1\\T1"}};
  for (auto [text, origin] : cases) s.modem.Store(Deliver("12345", text));
  std::vector<TTelvarMessage> messages = s.Poll();
  ASSERT_EQ(messages.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(messages[i].origincode, cases[i].second) << cases[i].first;
}

TEST(SmsDriver, TagReplyIsSentToTheMonitor) {
  SimulatedDriver s;
  ASSERT_TRUE(s.driver->AddMonitor(1, MonitorDocument("+4930111")));
  ASSERT_TRUE(s.driver->AddMonitorTag(1, 1, TagDocument("fire", 1, false, "", "", "received"), "L1\\T1"));
  s.modem.Store(Deliver("+4930111", "fire"));
  EXPECT_EQ(s.Poll().size(), 1u);
  ASSERT_EQ(s.modem.Submitted().size(), 1u);
  // The leading "00" is a zero service-centre length, so the modem's default centre is used.
  EXPECT_EQ(s.modem.Submitted()[0], "00" + EncodeSubmitPdu("+4930111", "received").tpdu);
  EXPECT_EQ(s.links_opened, 2);  // the poll's link is closed before the reply's
}

TEST(SmsDriver, PollsOnlyWhenTheIntervalHasPassed) {
  SimulatedDriver s;
  TTelvarMessage record;
  bool present = false;
  for (int call = 0; call < 9; ++call) {
    EXPECT_TRUE(s.driver->ReadFirstMessage(record, present));
    EXPECT_FALSE(present);
    // With a 30 s interval and 10 s steps, calls 0, 3 and 6 (at 0, 30 and 60 s) poll, so the count
    // is call / 3 + 1.
    EXPECT_EQ(s.ListCommands(), call / 3 + 1) << "call " << call;
    s.clock.Advance(std::chrono::seconds(10));
  }
}

TEST(SmsDriver, FailedPollIsRetriedAMinuteLater) {
  SimulatedDriver s(DriverDocument(600));
  TTelvarMessage record;
  bool present = false;
  // Before any success every call tries again.
  s.modem.SetFault("ATZ", ModemFault::kError, 6);
  EXPECT_FALSE(s.driver->ReadFirstMessage(record, present));
  EXPECT_EQ(s.driver->LastError(), "GSM Modem not connected.");
  EXPECT_FALSE(s.driver->ReadFirstMessage(record, present));
  EXPECT_EQ(s.links_opened, 2);
  EXPECT_TRUE(s.driver->ReadFirstMessage(record, present));  // the modem answers again
  EXPECT_EQ(s.links_opened, 3);

  // After a success at T, a failure at T+600 s returns false until T+660+600.
  s.clock.Advance(std::chrono::seconds(600));
  s.modem.SetFault("AT+CMGL", ModemFault::kError, 3);
  EXPECT_FALSE(s.driver->ReadFirstMessage(record, present));
  EXPECT_EQ(s.driver->LastError().rfind("Failed to get SMS messages. Response: ", 0), 0u) << s.driver->LastError();
  EXPECT_EQ(s.links_opened, 4);
  s.clock.Advance(std::chrono::seconds(30));
  EXPECT_FALSE(s.driver->ReadFirstMessage(record, present));  // the last result, no modem
  EXPECT_EQ(s.links_opened, 4);
  s.clock.Advance(std::chrono::seconds(60));
  EXPECT_TRUE(s.driver->ReadFirstMessage(record, present));
  EXPECT_EQ(s.links_opened, 5);
}

TEST(SmsDriver, WallTimeJumpsDoNotStopPolling) {
  SimulatedDriver s;
  TTelvarMessage record;
  bool present = false;
  EXPECT_TRUE(s.driver->ReadFirstMessage(record, present));
  // The wall time is moved back one hour while the clock advances 31 s. The poll is still due,
  // because the 30 s interval is measured on the advancing clock.
  s.clock.SetWallTime(s.clock.WallTime() - std::chrono::hours(1));  // daylight saving ends
  s.clock.Advance(std::chrono::seconds(31));
  EXPECT_TRUE(s.driver->ReadFirstMessage(record, present));
  EXPECT_EQ(s.links_opened, 2);
}

TTelvarMessage Outgoing(int type, int status) {
  // The event and message times are equal, and the tests format this time as "yyyy/mm/dd hh:mm:ss"
  // at the start of the sent text.
  TTelvarMessage m(EncodeDateTime({2026, 3, 4, 5, 6, 7, 0}));
  m.eventtime = m.msgtime;
  m.sequencenumber = 123;
  m.type = type;
  m.category = 1;
  m.status = status;
  m.originname = "Plant/Boiler";
  m.eventtext = "Pressure high";
  return m;
}

TEST(SmsDriver, ChoosesTheTextToSend) {
  struct Case {
    const char* name;
    bool fixedtext;
    std::string heartbeat;
    int type, status, actuator;
    // Judging by the case names, the actuator argument counts the alarms still open. Fixed text
    // sends OFF when the value is 0 or 1 and nothing when it is 2. When nothing is due, no link is
    // opened at all.
    std::string sent;  // empty: nothing sent
  } cases[] = {
      {"heartbeat", false, "alive", 4, 0, 0, "alive"},
      {"heartbeat without text", false, "", 4, 0, 0, ""},
      {"fixed new", true, "", 1, 0, 0, "ON"},
      {"fixed rejected", true, "", 1, 20, 0, "ON"},
      {"fixed dispatched", true, "", 1, 21, 0, "ON"},
      {"fixed solved, last open", true, "", 1, 18, 1, "OFF"},
      {"fixed cancelled, last open", true, "", 1, 19, 0, "OFF"},
      {"fixed solved, others open", true, "", 1, 18, 2, ""},
      {"fixed action taken", true, "", 1, 17, 0, ""},
  };
  for (const Case& c : cases) {
    SimulatedDriver s;
    ASSERT_TRUE(s.driver->AddRecipient(
        5, RecipientDocument("+4917055", c.fixedtext, c.heartbeat)));
    EXPECT_TRUE(s.driver->SendMessage(5, c.actuator, Outgoing(c.type, c.status))) << c.name;
    auto submitted = s.modem.Submitted();
    if (c.sent.empty()) {
      EXPECT_TRUE(submitted.empty()) << c.name;
      EXPECT_EQ(s.links_opened, 0) << c.name;
    } else {
      ASSERT_EQ(submitted.size(), 1u) << c.name;
      EXPECT_EQ(submitted[0], "00" + EncodeSubmitPdu("+4917055", c.sent).tpdu) << c.name;
    }
  }
}

TEST(SmsDriver, SendsTheSentenceAndReportsFailures) {
  SimulatedDriver s;
  ASSERT_TRUE(s.driver->AddRecipient(5, RecipientDocument("+4917055")));
  // An unknown recipient is not an error; nothing is sent.
  EXPECT_TRUE(s.driver->SendMessage(99, 0, Outgoing(1, 0)));  // unknown recipient: nothing to do
  EXPECT_TRUE(s.modem.Submitted().empty());

  TTelvarMessage m = Outgoing(1, 0);
  ASSERT_TRUE(s.driver->SendMessage(5, 0, m)) << s.driver->LastError();
  ASSERT_EQ(s.modem.Submitted().size(), 1u);
  std::string expected = "2026/03/04 05:06:07, " + MessageSentence(m, false);
  EXPECT_EQ(s.modem.Submitted()[0], "00" + EncodeSubmitPdu("+4917055", expected).tpdu);
  // The provider is set on the modem as the quoted service-centre number.
  EXPECT_EQ(s.modem.ServiceCentre(), "\"+491710760000\"");

  // One error answer to the PDU step makes the send fail, and the error text names the phone and
  // the modem's response.
  s.modem.SetFault("PDU", ModemFault::kError, 1);
  EXPECT_FALSE(s.driver->SendMessage(5, 0, m));
  EXPECT_EQ(s.driver->LastError().rfind("Failed sending SMS message to: +4917055, response: ", 0), 0u)
      << s.driver->LastError();
}

TEST(SmsDriver, ScriptsTransformAndFormat) {
  const std::string driver_script = "function Shout(s) { return s.toUpperCase(); }";
  SimulatedDriver s(DriverDocument(30, true, driver_script));
  TSmsDriver& d = *s.driver;
  ASSERT_TRUE(d.AddMonitor(1, MonitorDocument("555", "return sIncomingMessage.replace('t=', 'temp ');")));
  ASSERT_TRUE(d.AddMonitorTag(1, 1, TagDocument("temp"), "L1\\T1"));
  ASSERT_TRUE(d.AddMonitor(2, MonitorDocument("556", "return undefinedName;")));
  RecipientProperties r;
  r.phone = "777";
  r.format_script_enable = true;
  r.format_script = "return Shout(sOutputMessage) + '/' + arguments[7];";
  r.reply_script_enable = true;
  r.reply_script = "return sIncomingMessage.replace('yes', 'ACT');";
  ASSERT_TRUE(d.AddRecipient(3, WriteRecipientDocument(r)));
  // The combined script source starts with the driver script followed by a blank line, ahead of
  // the object scripts.
  EXPECT_EQ(d.ScriptSource().rfind(driver_script + "\n\n", 0), 0u);
  ASSERT_TRUE(d.Start()) << d.LastError();

  s.modem.Store(Deliver("555", "t=90"));
  // Monitor 2's script fails with a ReferenceError. Its text is kept, and the error is left in
  // LastError.
  s.modem.Store(Deliver("556", "raw text"));   // a failing transform keeps the text
  s.modem.Store(Deliver("777", "1236 yes"));
  std::vector<TTelvarMessage> messages = s.Poll();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].origincode, "L1\\T1");
  EXPECT_EQ(messages[0].eventtext, "temp 90");
  EXPECT_EQ(messages[1].eventtext, "raw text");
  EXPECT_NE(d.LastError().find("ReferenceError"), std::string::npos) << d.LastError();
  std::vector<TTelvarMessage> replies = s.Replies();
  ASSERT_EQ(replies.size(), 1u);
  // The reply script turns "1236 yes" into "1236 ACT", which gives status 33, where REJ gave 36.
  EXPECT_EQ(replies[0].status, 33);

  TTelvarMessage m = Outgoing(3, 0);
  m.eventtext = "x";
  ASSERT_TRUE(d.SendMessage(3, 0, m)) << d.LastError();
  ASSERT_EQ(s.modem.Submitted().size(), 1u);
  std::string expected = "2026/03/04 05:06:07, " + MessageSentence(m, false);
  std::transform(expected.begin(), expected.end(), expected.begin(), ::toupper);
  // The format script upper-cases the whole sentence through the driver's Shout, and arguments[7]
  // supplies the "/1236" suffix for sequence number 123.
  EXPECT_EQ(s.modem.Submitted()[0], "00" + EncodeSubmitPdu("777", expected + "/1236").tpdu);
}

TEST(SmsDriver, StartFailsOnABrokenScript) {
  SimulatedDriver s(DriverDocument(30, true, "function ("));
  EXPECT_FALSE(s.driver->Start());
  EXPECT_NE(s.driver->LastError().find("SyntaxError"), std::string::npos) << s.driver->LastError();
  // With scripting off, the same broken script is not compiled and Start succeeds.
  SimulatedDriver off(DriverDocument(30, false, "function ("));
  EXPECT_TRUE(off.driver->Start());
}

}  // namespace
}  // namespace telvar::sms
