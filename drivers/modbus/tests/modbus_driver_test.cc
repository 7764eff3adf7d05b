/*
 * Tests the Modbus driver's property documents, its tag limit and hysteresis logic, its event
 * texts, polling against simulated slaves, actuator writes, the loaded module's exports and its
 * channel errors. The helpers in the unnamed namespace build the XML property documents the driver
 * reads, while the record-taking overloads of the same names are the driver's own writers. ReadAll
 * drains a driver the way a host would, calling ReadFirstMessage once and then ReadNextMessage
 * while a message is present. A FakeClock passed to each driver controls when polls are due, so
 * intervals and the one-minute back-off are checked without waiting.
 */
#include "drivers/modbus/modbus_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "core/driver_binder.h"
#include "platform/home.h"
#include "testing/fake_clock.h"
#include "testing/modbus/modbus_slave.h"

namespace telvar {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeClock;
using testing::ModbusTransport;
using testing::TModbusSlave;
using testing::TScriptedSlave;

// Writes the interval as a fraction of a day, so the default 60 seconds becomes 60 / 86400 ≈
// 0.000694. The script is marked enabled only when it is non-empty, and mbap selects modbustcp="1"
// (MBAP framing) rather than RTU framing.
std::string DriverDocument(int port, bool mbap, double interval_seconds = 60, const std::string& script = "",
                           int timeout = 1000) {
  // snprintf stops at the buffer size, so the document holds at most 1023 characters including the
  // script.
  char text[1024];
  std::snprintf(text, sizeof text,
                "<?xml version=\"1.0\"?>\n<properties driver=\"qx_modbus\" host=\"127.0.0.1\" tcpport=\"%d\" "
                "modbustcp=\"%d\" com=\"\" timeout=\"%d\" interval=\"%lf\" >\n"
                "<script enable=\"%d\"><![CDATA[%s]]></script>\n</properties>\n",
                port, mbap ? 1 : 0, timeout, interval_seconds / 86400.0, script.empty() ? 0 : 1, script.c_str());
  return text;
}

// A monitor document carries only the slave address that the monitor's tags are read from.
std::string MonitorDocument(int slave) {
  return "<?xml version=\"1.0\"?><properties driver=\"qx_modbus\" slave=\"" + std::to_string(slave) + "\" />\n";
}

// The attributes are inserted verbatim into the properties element, and the alarm text and unit go
// unescaped into child elements, so callers pass plain text.
std::string TagDocument(const std::string& attributes, const std::string& text = "Tank level high",
                        const std::string& unit = "m") {
  return "<?xml version=\"1.0\"?>\n<properties driver=\"qx_modbus\" " + attributes + "><alarmtext>" + text +
         "</alarmtext><unit>" + unit + "</unit></properties>\n";
}

// The script is wrapped in CDATA, and enable is "0" when the script is empty.
std::string RecipientDocument(const std::string& attributes, const std::string& script = "") {
  return "<?xml version=\"1.0\"?><properties driver=\"qx_modbus\" \n " + attributes + "><script enable=\"" +
         (script.empty() ? "0" : "1") + "\"><![CDATA[" + script + "]]></script>\n</properties>";
}

// Only ReadFirstMessage's return value reaches result; ReadNextMessage's return is ignored and the
// loop ends once present is false. Each message is copied before the next read overwrites it.
std::vector<TTelvarMessage> ReadAll(TModbusDriver& driver, bool* result = nullptr) {
  std::vector<TTelvarMessage> messages;
  TTelvarMessage message;
  bool present = false;
  // In the polling tests, slave traffic appears only after this call, so the first read is where a
  // due poll happens.
  bool ok = driver.ReadFirstMessage(message, present);
  if (result) *result = ok;
  while (present) {
    messages.push_back(message);
    driver.ReadNextMessage(message, present);
  }
  return messages;
}

TEST(ModbusDriverDocuments, FieldsAndTheirFallbacks) {
  // "x" is no whole number, "abc" reads as 0 in the manner of strtod, and a factor of 0 falls back
  // to 1.
  TModbusTag tag = ReadTagProperties(TagDocument("type=\"2\" register=\"x\" factor=\"0\" hys=\"abc\" limit=\"90\""));
  EXPECT_EQ(tag.type, 2);
  EXPECT_EQ(tag.register_address, -1);  // a whole number that is no number keeps its default
  EXPECT_EQ(tag.factor, 1.0);           // a factor of 0 would blank every reading
  EXPECT_EQ(tag.hys, 0.0);              // reals read as strtod does
  EXPECT_EQ(tag.limit, 90.0);
  EXPECT_EQ(tag.alarmtext, "Tank level high");

  // An unreadable actionregister falls back to the solve register, so it reads back as 12, while
  // flags and mask take their defaults of 98 and 0xFFFF.
  TModbusRecipient recipient = ReadRecipientProperties(RecipientDocument("solveregister=\"12\" actionregister=\"?\""));
  EXPECT_EQ(recipient.actionregister, 12);
  EXPECT_EQ(recipient.flags, 98);
  EXPECT_EQ(recipient.mask, 0xFFFF);

  // The document names another driver, so it is ignored and the slave keeps its default of 1.
  EXPECT_EQ(ReadRecipientProperties("<?xml version=\"1.0\"?><properties driver=\"qx_sms\" slave=\"9\"/>").slave, 1);
  // Without an XML declaration the text is not taken as a document, so com becomes "COM1" even
  // though it is given as empty.
  TModbusDriverProperties properties = ReadDriverProperties("<properties driver=\"qx_modbus\" com=\"\"/>");
  EXPECT_EQ(properties.com, "COM1");  // not a document: defaults
  EXPECT_NEAR(properties.interval * 86400, 60, 1e-9);
}

// The dialogs write the documents with these writers: each is the driver's
// byte layout and reads back to the same record.
TEST(ModbusDriverDocuments, WrittenInTheLayoutTheReadersTakeBack) {
  TModbusDriverProperties driver;
  driver.host = "plc <1>";
  driver.tcpport = 502;
  driver.modbustcp = true;
  driver.com.clear();
  driver.timeout = 1500;
  driver.interval = 30.0 / 86400;
  driver.script_enabled = true;
  // The script holds "]]>" on purpose, so the writer must split it across two CDATA sections for
  // it to survive.
  driver.script = "var k = 2; // ]]> inside";
  // The host's space, < and > become numeric character references, and 30 / 86400 prints with six
  // decimals as 0.000347, which explains why the round trip below compares whole documents and not
  // intervals.
  EXPECT_EQ(DriverDocument(driver),
            "<?xml version=\"1.0\"?>\n<properties driver=\"qx_modbus\" host=\"plc&#32;&#60;1&#62;\"  tcpport=\"502\"  "
            "modbustcp=\"1\"  com=\"\"  baudrate=\"9600\"  databits=\"8\"  stopbits=\"0\"  parity=\"0\"  "
            "handshake=\"0\"  timeout=\"1500\"  echo=\"0\"  interval=\"0.000347\" >\n"
            "<script enable=\"1\"><![CDATA[var k = 2; // ]]]]><![CDATA[> inside]]></script>\n</properties>\n");
  TModbusDriverProperties driver_back = ReadDriverProperties(DriverDocument(driver));
  EXPECT_EQ(driver_back.host, driver.host);
  EXPECT_EQ(driver_back.script, driver.script);
  // A read-back record must write the same bytes, so the writer and the reader agree on every
  // field.
  EXPECT_EQ(DriverDocument(driver_back), DriverDocument(driver));

  TModbusMonitor monitor;
  monitor.slave = 17;
  EXPECT_EQ(MonitorDocument(monitor), "<?xml version=\"1.0\"?><properties driver=\"qx_modbus\" slave=\"17\" />\n");
  EXPECT_EQ(ReadMonitorProperties(MonitorDocument(monitor)).slave, 17);

  TModbusTag tag;
  tag.type = 2;
  tag.datatype = 8;
  tag.register_address = 40;
  tag.factor = 0.5;
  tag.limit = 90;
  tag.condition = true;
  tag.alarmtext = "Tank & level";
  tag.unit = "m";
  // Unset fields appear with their defaults (category 2, regtype 3, offset 0, hys 0.5), and reals
  // are printed with %f-style six decimals.
  EXPECT_EQ(TagDocument(tag),
            "<?xml version=\"1.0\"?>\n<properties driver=\"qx_modbus\" type=\"2\" category=\"2\"  regtype=\"3\"  "
            "datatype=\"8\"  register=\"40\"  factor=\"0.500000\"  offset=\"0.000000\"  hys=\"0.500000\"  "
            "limit=\"90.000000\"  condition=\"1\" ><alarmtext>Tank&#32;&#38;&#32;level</alarmtext><unit>m</unit>"
            "</properties>\n");
  EXPECT_EQ(TagDocument(ReadTagProperties(TagDocument(tag))), TagDocument(tag));

  TModbusRecipient recipient;
  recipient.flags = 98;
  recipient.datatype = 2;
  recipient.mask = 0x00FF;
  recipient.alarmregister = 7;
  recipient.actionvalue = -2.25;
  // Defaults for the untouched fields: slave 1, both registers -1, alarm value 1 and solve value
  // 0; the mask is written in decimal.
  EXPECT_EQ(RecipientDocument(recipient),
            "<?xml version=\"1.0\"?><properties driver=\"qx_modbus\" \n flags=\"98\"  slave=\"1\"  datatype=\"2\"  "
            "mask=\"255\"  alarmregister=\"7\"  actionregister=\"-1\"  solveregister=\"-1\"  alarmvalue=\"1.000000\"  "
            "actionvalue=\"-2.250000\"  solvevalue=\"0.000000\" ><script enable=\"0\"><![CDATA[]]></script>\n"
            "</properties>");
  EXPECT_EQ(RecipientDocument(ReadRecipientProperties(RecipientDocument(recipient))), RecipientDocument(recipient));
}

// TagTransition returns 0 on entering alarm, 18 on returning to normal and -1 for no change. With
// limit 90 and hys 0.5: 95 raises the alarm, 89.7 stays in the band above 89.5, and 89.4 clears
// it.
TEST(ModbusDriverTags, LimitAndHysteresis) {
  TModbusTag tag;
  tag.limit = 90;
  tag.hys = 0.5;
  struct Step {
    double value;
    int expected;
  };
  const Step above[] = {{80, 18}, {95, 0}, {95, -1}, {89.7, -1}, {89.4, 18}, {95, 0}};
  for (const Step& step : above) {
    SCOPED_TRACE(step.value);
    int status = TagTransition(tag, step.value);
    EXPECT_EQ(status, step.expected);
    // Only real transitions are stored, as the driver does, so -1 never overwrites the last
    // status.
    if (status >= 0) tag.last_status = status;
  }
  // With condition set the alarm lies below the limit: 89.9 raises it, 90.4 stays inside the band,
  // and 90.5 (limit plus hysteresis) already clears it.
  tag.condition = true;
  tag.last_status = -1;
  const Step below[] = {{91, 18}, {89.9, 0}, {90.4, -1}, {90.5, 18}};
  for (const Step& step : below) {
    SCOPED_TRACE(step.value);
    int status = TagTransition(tag, step.value);
    EXPECT_EQ(status, step.expected);
    if (status >= 0) tag.last_status = status;
  }
}

// An alarm text shows the value, the comparison with the limit and the unit; a normal text shows
// only the value and the unit.
TEST(ModbusDriverTags, EventTexts) {
  TModbusTag tag;
  tag.alarmtext = "Tank level high";
  tag.unit = "m";
  tag.limit = 90;
  EXPECT_EQ(TagEventText(tag, 95.5, 0), "Tank level high (95.5 > 90 m)");
  EXPECT_EQ(TagEventText(tag, 85, 18), "Tank level high (85 m)");
  tag.unit.clear();
  tag.condition = true;
  // 0.1 * 3 is not exactly 0.3 in a double but prints as 0.3, and an empty unit leaves no trailing
  // space.
  EXPECT_EQ(TagEventText(tag, 0.1 * 3, 0), "Tank level high (0.3 < 90)");
}

// Every read tag's first reading reports its state, so both the alarm on T4 and the normal state
// on T5 come out of the first poll.
TEST(ModbusDriverPolling, ReadsTheTagsThatArePolledAndReportsEachCrossingOnce) {
  TModbusSlave slave(ModbusTransport::kModbusTcp);
  FakeClock clock;
  TModbusDriver driver(DriverDocument(slave.Port(), true, 60), clock);
  ASSERT_TRUE(driver.AddMonitor(1, MonitorDocument(1)));
  // Level: a float, high word first, scaled by 10.
  ASSERT_TRUE(driver.AddMonitorTag(1, 4, TagDocument("type=\"1\" category=\"3\" regtype=\"3\" datatype=\"8\" "
                                                     "register=\"10\" factor=\"10\" limit=\"90\" hys=\"0.5\""),
                                   "L1/T4"));
  // Pressure: a signed input register, alarm below 5.
  ASSERT_TRUE(driver.AddMonitorTag(1, 5, TagDocument("type=\"2\" regtype=\"4\" datatype=\"1\" register=\"3\" "
                                                     "limit=\"5\" hys=\"1\" condition=\"1\"", "Pressure low", "bar"),
                                   "L1/T5"));
  // Never read: no register, no tag number, a hint type.
  ASSERT_TRUE(driver.AddMonitorTag(1, 6, TagDocument("register=\"-1\""), "L1/T6"));
  // Tag number -1 means the tag is never polled even though its register is valid.
  ASSERT_TRUE(driver.AddMonitorTag(1, -1, TagDocument("register=\"500\""), "L1/T7"));
  ASSERT_TRUE(driver.AddMonitorTag(1, 8, TagDocument("type=\"3\" register=\"500\""), "L1/T8"));
  // Monitor 3 was never added, so the tag is refused and the error text names it.
  EXPECT_FALSE(driver.AddMonitorTag(3, 1, TagDocument(""), "L3/T1"));
  EXPECT_EQ(driver.LastError(), "Monitor 3 does not exists! ");

  slave.SetHolding(10, 0x4118);  // 9.5f
  slave.SetHolding(11, 0x0000);
  // 7 is not below limit 5 minus hysteresis 1, so T5 starts in its normal state 18.
  slave.SetInput(3, 7);
  auto messages = ReadAll(driver);
  // Messages come out in the order the tags were added. T4's 9.5 times factor 10 gives the 95 in
  // the text below.
  ASSERT_EQ(messages.size(), 2u) << driver.LastError();
  EXPECT_EQ(messages[0].origincode, "L1/T4");
  EXPECT_EQ(messages[0].tagnumber, 4);
  EXPECT_EQ(messages[0].status, 0);
  EXPECT_EQ(messages[0].type, 1);
  EXPECT_EQ(messages[0].category, 3);
  EXPECT_EQ(messages[0].eventtext, "Tank level high (95 > 90 m)");
  EXPECT_GT(messages[0].msgtime, 1.0);
  EXPECT_EQ(messages[1].origincode, "L1/T5");
  EXPECT_EQ(messages[1].status, 18);
  EXPECT_EQ(messages[1].eventtext, "Pressure low (7 bar)");
  int answered = slave.Answered();
  // One request per read tag: the float's two registers come in a single read, and T6, T7 and T8
  // send nothing.
  EXPECT_EQ(answered, 2);

  // Not yet due: the last result, no message, no traffic.
  slave.SetInput(3, static_cast<std::uint16_t>(-3));
  // Between polls ReadFirstMessage still returns true and reports nothing.
  bool result = false;
  EXPECT_TRUE(ReadAll(driver, &result).empty());
  EXPECT_TRUE(result);
  EXPECT_EQ(slave.Answered(), answered);

  // After one full interval the poll runs again. 0xFFFD read as a signed register is -3, which
  // raises T5's alarm, while T4 is unchanged and sends nothing.
  clock.Advance(seconds(60));
  messages = ReadAll(driver);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].eventtext, "Pressure low (-3 < 5 bar)");
}

TEST(ModbusDriverPolling, FailuresBackOffByAMinuteAndKeepWhatWasRead) {
  std::atomic<bool> failing{false};
  // r is the MBAP request, so r[6] is the unit id and r[7] the function code. A failing unit 2
  // gets an exception reply (function | 0x80, code 4), and every other read returns the single
  // register value 99.
  TScriptedSlave slave(true, true, [&](const std::string& r) {
    if (failing && r[6] == 2) return std::string{r[0], r[1], 0, 0, 0, 3, r[6], static_cast<char>(r[7] | 0x80), 4};
    return std::string{r[0], r[1], 0, 0, 0, 5, r[6], r[7], 2, 0, 99};
  });
  FakeClock clock;
  TModbusDriver driver(DriverDocument(slave.Port(), true, 300), clock);
  ASSERT_TRUE(driver.AddMonitor(1, MonitorDocument(1)));
  ASSERT_TRUE(driver.AddMonitor(2, MonitorDocument(2)));
  ASSERT_TRUE(driver.AddMonitorTag(1, 1, TagDocument("register=\"0\" limit=\"100\""), "L1/T1"));
  ASSERT_TRUE(driver.AddMonitorTag(2, 2, TagDocument("register=\"7\" limit=\"100\""), "L1/T2"));
  ASSERT_TRUE(driver.AddMonitorTag(2, 3, TagDocument("register=\"8\" limit=\"100\""), "L1/T3"));
  // 99 is below every limit of 100, so each of the three tags reports its normal state once.
  EXPECT_EQ(ReadAll(driver).size(), 3u);

  failing = true;
  clock.Advance(seconds(300));
  std::size_t before = slave.Requests().size();
  bool result = true;
  // T9 sits on monitor 1, which is polled before monitor 2 fails, and 99 exceeds its limit of 50.
  driver.AddMonitorTag(1, 9, TagDocument("register=\"1\" limit=\"50\""), "L1/T9");
  auto messages = ReadAll(driver, &result);
  EXPECT_FALSE(result);
  EXPECT_EQ(driver.LastError(), "Unable to read from slave#: 2, register: 7");
  ASSERT_EQ(messages.size(), 1u);  // the first monitor's new alarm is not lost
  EXPECT_EQ(messages[0].origincode, "L1/T9");
  // T1 is read without a message, T9 once, T2 three times before the driver gives up, and T3 is
  // not tried after T2 fails.
  EXPECT_EQ(slave.Requests().size(), before + 1 + 1 + 3);  // T1, T9, three attempts at T2, T3 skipped

  // A failed poll is retried after 60 seconds instead of the 300-second interval. Until then
  // ReadFirstMessage keeps returning false and sends nothing.
  clock.Advance(seconds(59));
  before = slave.Requests().size();
  bool present = false;
  EXPECT_FALSE(driver.ReadFirstMessage(messages[0], present));
  EXPECT_EQ(slave.Requests().size(), before);
  clock.Advance(seconds(1));
  ReadAll(driver);
  EXPECT_GT(slave.Requests().size(), before);
}

TEST(ModbusDriverActuators, StartDrivesEveryActuatorAndMessagesWriteByStatus) {
  TModbusSlave slave(ModbusTransport::kModbusTcp);
  FakeClock clock;
  // The driver script defines factor, which recipient 3's script uses when computing its values.
  TModbusDriver driver(DriverDocument(slave.Port(), true, 60, "var factor = 2;"), clock);
  slave.SetHolding(5, 0x1234);
  slave.SetHolding(7, 0);
  // R1: masked low byte; R2: active with an action register; R3: inactive, scripted.
  ASSERT_TRUE(driver.AddRecipient(1, RecipientDocument("slave=\"1\" datatype=\"2\" mask=\"255\" alarmregister=\"5\" "
                                                       "alarmvalue=\"86\" solveregister=\"6\" solvevalue=\"0\"")));
  ASSERT_TRUE(driver.AddRecipient(2, RecipientDocument("datatype=\"1\" alarmregister=\"7\" alarmvalue=\"1\" "
                                                       "actionregister=\"7\" actionvalue=\"3\" solveregister=\"7\" "
                                                       "solvevalue=\"0\"")));
  // Datatype 4 spans registers 20 and 21 with the high word first, so -1 fills both words and 42
  // lands in 21.
  ASSERT_TRUE(driver.AddRecipient(3, RecipientDocument("datatype=\"4\" alarmregister=\"20\" alarmvalue=\"21\" "
                                                       "solveregister=\"20\" solvevalue=\"-1.9\"",
                                                       "return dValue * factor + iStatus;")));
  driver.InitActuator(2, 4);
  driver.InitActuator(99, 1);  // unknown: ignored
  ASSERT_TRUE(driver.Start()) << driver.LastError();
  EXPECT_EQ(slave.Holding(6), 0);
  EXPECT_EQ(slave.Holding(7), 3);                   // active with an action register: the action value
  EXPECT_EQ(slave.Holding(20), 0xFFFF);             // -1.9 * 2 + 2 = -1.8, truncated to -1
  EXPECT_EQ(slave.Holding(21), 0xFFFF);

  TTelvarMessage message;
  message.recipientid = 1;
  message.status = 0;
  // Status 0 writes the alarm value 86 (0x56) through mask 0x00FF, which keeps the high byte:
  // 0x1234 becomes 0x1256.
  ASSERT_TRUE(driver.SendMessage(message)) << driver.LastError();
  EXPECT_EQ(slave.Holding(5), 0x1256);

  message.recipientid = 3;
  // The script gives 21 * 2 + 0 = 42 for status 0.
  ASSERT_TRUE(driver.SendMessage(message)) << driver.LastError();
  EXPECT_EQ(slave.Holding(20), 0);
  EXPECT_EQ(slave.Holding(21), 42);

  int answered = slave.Answered();
  message.recipientid = 2;
  message.status = 19;
  message.actuatorvalue = 2;  // other messages still open: nothing written
  EXPECT_TRUE(driver.SendMessage(message));
  message.status = 33;
  EXPECT_TRUE(driver.SendMessage(message));
  // An unknown recipient is accepted without traffic or error.
  message.recipientid = 77;
  EXPECT_TRUE(driver.SendMessage(message));
  EXPECT_EQ(slave.Answered(), answered);

  // The alarm value defaults to 1, and register 5000 is not served by the slave, so the write
  // fails with the slave and register in the error text.
  ASSERT_TRUE(driver.AddRecipient(4, RecipientDocument("alarmregister=\"5000\"")));
  message.recipientid = 4;
  message.status = 0;
  EXPECT_FALSE(driver.SendMessage(message));
  EXPECT_EQ(driver.LastError(), "Unable to write to slave#: 1, register: 5000");
}

TEST(ModbusDriverActuators, AFailingScriptWritesNothing) {
  TModbusSlave slave(ModbusTransport::kModbusTcp);
  FakeClock clock;
  TModbusDriver driver(DriverDocument(slave.Port(), true, 60, "var x = 1;"), clock);
  ASSERT_TRUE(driver.AddRecipient(1, RecipientDocument("alarmregister=\"5\" alarmvalue=\"1\"", "throw new Error('no');")));
  ASSERT_TRUE(driver.Start()) << driver.LastError();  // no solve register: nothing to write at start
  TTelvarMessage message;
  message.recipientid = 1;
  message.status = 0;
  // The recipient script throws, so SendMessage fails before any request is sent, and the
  // exception text is carried in the error.
  EXPECT_FALSE(driver.SendMessage(message));
  EXPECT_TRUE(driver.LastError().starts_with("Failed to set actuator value, exception: Error no")) << driver.LastError();
  EXPECT_EQ(slave.Answered(), 0);
}

TEST(ModbusDriverModule, ExportsAgainstARtuSlaveOverTcp) {
  TModbusSlave slave(ModbusTransport::kRtuTcp, 3);
  // Loads the built driver module from the program folder and drives it only through the binder's
  // exported calls.
  TQXDRVDLL binder(platform::ProgramFolder() / "QX_MODBUS");
  ASSERT_TRUE(binder.Loaded()) << binder.LastError();
  std::string description;
  ASSERT_TRUE(binder.GetDescription(description));
  EXPECT_EQ(description, "MODBUS Driver, Generic");
  EXPECT_EQ(binder.GetVersion(), 3);
  // mbap false gives RTU framing over TCP to the slave at address 3.
  ASSERT_TRUE(binder.Initialize(DriverDocument(slave.Port(), false, 60)));
  ASSERT_TRUE(binder.AddMonitor(1, MonitorDocument(3)));
  // Datatype 3 reads two registers low word first, and the limit sits just above 16 bits.
  ASSERT_TRUE(binder.AddMonitorTag(1, 2, TagDocument("datatype=\"3\" register=\"100\" limit=\"65536\""), "L2/T2"));
  ASSERT_TRUE(binder.AddRecipient(5, RecipientDocument("slave=\"3\" alarmregister=\"200\" alarmvalue=\"95.5\" "
                                                       "solveregister=\"200\" solvevalue=\"7\" actionvalue=\"2\"")));
  // Slave address 300 is refused when the recipient is added, not later at start.
  EXPECT_FALSE(binder.AddRecipient(6, RecipientDocument("slave=\"300\"")));
  EXPECT_EQ(binder.LastErrorText(), "Invalid slave address 300 of recipient 6");
  ASSERT_TRUE(binder.InitActuator(5, 1));
  ASSERT_TRUE(binder.Start()) << binder.LastErrorText();
  EXPECT_EQ(slave.Holding(200), 2);  // active: the action register defaults to the solve register

  // 1 + 1 * 65536 = 65537 exceeds the limit of 65536, which makes the alarm below.
  slave.SetHolding(100, 1);  // low word first: 65537
  slave.SetHolding(101, 1);
  TTelvarMessage record;
  bool present = false;
  ASSERT_TRUE(binder.ReadFirstMessage(record, present)) << binder.LastErrorText();
  ASSERT_TRUE(present);
  EXPECT_EQ(record.eventtext, "Tank level high (65537 > 65536 m)");
  EXPECT_EQ(record.tagnumber, 2);
  ASSERT_TRUE(binder.ReadNextMessage(record, present));
  EXPECT_FALSE(present);

  TTelvarMessage solved;
  solved.recipientid = 5;
  solved.status = 18;
  solved.actuatorvalue = 1;
  // Status 18 with the actuator value writes the solve value 7 to register 200.
  ASSERT_TRUE(binder.SendMessage(solved)) << binder.LastErrorText();
  EXPECT_EQ(slave.Holding(200), 7);
  // This driver queues no replies, so none is present after the send.
  ASSERT_TRUE(binder.ReadFirstReply(record, present));
  EXPECT_FALSE(present);
  // Shutdown ends the session that Initialize opened.
  binder.Shutdown();
}

TEST(ModbusDriverModule, UndefinedChannelAndMissingPort) {
  FakeClock clock;
  // With no serial port and no host, the error appears only when a poll is attempted, since adding
  // the monitor and the tag still succeeds.
  TModbusDriver tcp("<?xml version=\"1.0\"?><properties driver=\"qx_modbus\" com=\"\" interval=\"0\"/>", clock);
  ASSERT_TRUE(tcp.AddMonitor(1, MonitorDocument(1)));
  ASSERT_TRUE(tcp.AddMonitorTag(1, 1, TagDocument("register=\"0\""), "L1/T1"));
  bool result = true;
  ReadAll(tcp, &result);
  EXPECT_FALSE(result);
  EXPECT_EQ(tcp.LastError(), "Undefined communication channel!");

  // The port is opened only at the first poll, so the failure shows in ReadFirstMessage's result.
  TModbusDriver serial("<?xml version=\"1.0\"?><properties driver=\"qx_modbus\" com=\"/nonexistent/tty\"/>", clock);
  ASSERT_TRUE(serial.AddMonitor(1, MonitorDocument(1)));
  ASSERT_TRUE(serial.AddMonitorTag(1, 1, TagDocument("register=\"0\""), "L1/T1"));
  ReadAll(serial, &result);
  EXPECT_FALSE(result);
  EXPECT_EQ(serial.LastError(), "Failed to open communication port: /nonexistent/tty");

  // A framing code that no port has is refused, not opened as no parity.
  TModbusDriver bad_parity(
      "<?xml version=\"1.0\"?><properties driver=\"qx_modbus\" com=\"/nonexistent/tty\" parity=\"7\"/>", clock);
  ASSERT_TRUE(bad_parity.AddMonitor(1, MonitorDocument(1)));
  ASSERT_TRUE(bad_parity.AddMonitorTag(1, 1, TagDocument("register=\"0\""), "L1/T1"));
  ReadAll(bad_parity, &result);
  EXPECT_FALSE(result);
  EXPECT_EQ(bad_parity.LastError(), "Failed to open communication port: /nonexistent/tty, Exception: parity 7 is not 0 to 4");
}

TEST(ModbusDriverModule, SerialLineToALibmodbusSlave) {
  // Slave address 2 is reached over a pseudo-terminal, with 0.000694 of a day (60 seconds) as the
  // interval.
  TModbusSlave slave(ModbusTransport::kRtuPty, 2);
  FakeClock clock;
  TModbusDriver driver("<?xml version=\"1.0\"?><properties driver=\"qx_modbus\" com=\"" + slave.SerialPath() +
                           "\" baudrate=\"19200\" timeout=\"1000\" interval=\"0.000694\"/>",
                       clock);
  ASSERT_TRUE(driver.AddMonitor(1, MonitorDocument(2)));
  // Datatype 13 reads coils from address 4 upward as the bits of one value, compared with limit 4
  // and hysteresis 1.
  ASSERT_TRUE(driver.AddMonitorTag(1, 1, TagDocument("datatype=\"13\" register=\"4\" limit=\"4\" hys=\"1\""), "L1/T1"));
  slave.SetCoil(4, true);
  slave.SetCoil(6, true);  // bits 0 and 2: 5
  auto messages = ReadAll(driver);
  ASSERT_EQ(messages.size(), 1u) << driver.LastError();
  EXPECT_EQ(messages[0].eventtext, "Tank level high (5 > 4 m)");
}

}  // namespace
}  // namespace telvar
