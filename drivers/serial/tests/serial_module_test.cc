// QX_Serial.so through its exports, loaded with the binder as the engine loads
// it, against a device on a real pseudo-terminal and on TCP on 127.0.0.1.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/driver_binder.h"
#include "drivers/serial/driver_properties.h"
#include "drivers/serial/serial_documents.h"
#include "drivers/serial/tests/serial_devices.h"
#include "platform/home.h"
#include "testing/pty_pair.h"

namespace telvar::serial {
namespace {

using namespace std::chrono_literals;
using testdevices::AnsweringDevice;
using testdevices::ReadLine;
using testdevices::TcpDevice;
using testdevices::WaitUntil;

// Both the export check and every driver instance load this same module file from the program
// folder.
std::filesystem::path ModuleFile() { return platform::ProgramFolder() / "QX_Serial.so"; }

// The device end of the driver's link.
class Device {
 public:
  virtual ~Device() = default;
  // Link gives the settings that the driver document is built from, so the driver reaches this
  // device's end of the link.
  virtual LinkSettings Link() = 0;
  // Called after the driver started (a TCP device accepts the connection).
  virtual void Connected() {}
  // Stream is the device's side of the link, which the test writes device lines to and reads the
  // driver's lines from.
  virtual platform::ByteStream& Stream() = 0;
};

class PtyDevice : public Device {
 public:
  LinkSettings Link() override {
    LinkSettings link;
    // The driver opens the slave end by its path, while the test uses the master end as the
    // device.
    link.com = pty_.SlavePath();
    return link;
  }
  platform::ByteStream& Stream() override { return pty_.Master(); }

 private:
  testing::PtyPair pty_;
};

class TcpClientDevice : public Device {
 public:
  LinkSettings Link() override {
    LinkSettings link;
    // com is cleared so that only host and port describe the link in the document.
    link.com.clear();
    link.host = "127.0.0.1";
    link.tcpport = tcp_.Port();
    return link;
  }
  void Connected() override { tcp_.Accept(); }
  // Over TCP the tests call Connected before using Stream, so the stream is the accepted
  // connection.
  platform::ByteStream& Stream() override { return *tcp_.connection; }

 private:
  TcpDevice tcp_;
};

// Any kind other than "pty" gives a TCP device, so the two suite values select the two transports.
std::unique_ptr<Device> MakeDevice(const std::string& kind) {
  if (kind == "pty") return std::make_unique<PtyDevice>();
  return std::make_unique<TcpClientDevice>();
}

// command_mode sets commandprotocol: false for the event-mode test, where lines arrive from the
// device, and true for the command-mode test, where the driver asks the device.
std::string Document(const LinkSettings& link, bool command_mode) {
  DriverProperties p;
  p.link = link;
  p.commandprotocol = command_mode;
  return DriverDocument(p);
}

// Each test below runs once per transport name given at the end of the file.
class SerialModule : public ::testing::TestWithParam<std::string> {};

TEST(SerialModuleExports, IdentifiesItselfAsADriver) {
  std::string description;
  ASSERT_TRUE(TQXDRVDLL::IsDriverModule(ModuleFile(), &description));
  EXPECT_EQ(description, "Serial Device Driver, for devices accepting/outputting ASCII data, Generic");
  TQXDRVDLL driver(ModuleFile());
  ASSERT_TRUE(driver.Loaded()) << driver.LastError();
  EXPECT_EQ(driver.LastErrorText(), "");
  // Initialize accepts a document built from default link settings.
  EXPECT_TRUE(driver.Initialize(Document(LinkSettings{}, false)));
  // Port COM1 maps to a device that this machine does not have or may not open.
  LinkSettings missing;
  missing.com = "/nonexistent/ttyS0";
  TQXDRVDLL absent(ModuleFile());
  ASSERT_TRUE(absent.Initialize(Document(missing, false)));
  // Initialize still succeeds with a port that cannot be opened, so the port is only opened, and
  // fails, in Start.
  EXPECT_FALSE(absent.Start());
  EXPECT_EQ(absent.LastErrorText(), "Failed to open communication port: /nonexistent/ttyS0");
}

// Monitor 1 takes lines with "ALARM", tag 5 within it takes those with "PUMP" and answers "ACK",
// and recipient 4 takes reply lines with "RPL".
TEST_P(SerialModule, EventModeCarriesMessagesSendsAndReplies) {
  std::unique_ptr<Device> device = MakeDevice(GetParam());
  TQXDRVDLL driver(ModuleFile());
  ASSERT_TRUE(driver.Loaded()) << driver.LastError();
  ASSERT_TRUE(driver.Initialize(Document(device->Link(), false)));

  MonitorProperties monitor;
  monitor.filter.SetText("ALARM");
  ASSERT_TRUE(driver.AddMonitor(1, WriteMonitorDocument(monitor)));
  MonitorTagProperties tag;
  tag.filter.SetText("PUMP");
  tag.reply = "ACK";
  ASSERT_TRUE(driver.AddMonitorTag(1, 5, WriteTagDocument(tag), "L1\\T5"));
  RecipientProperties recipient;
  recipient.filter.SetText("RPL");
  ASSERT_TRUE(driver.AddRecipient(4, WriteRecipientDocument(recipient)));
  ASSERT_TRUE(driver.Start()) << driver.LastErrorText();
  // Over TCP the connection is accepted only after Start, so the device end exists once the driver
  // has started; for a pseudo-terminal this does nothing.
  device->Connected();

  // A line from the device becomes a message; the tag's reply goes back.
  ASSERT_TRUE(device->Stream().WriteAll("\nALARM pump 2 stopped\r", 1s).ok());
  TTelvarMessage record;
  bool present = false;
  // Each poll must itself succeed; the loop ends once a message is present.
  ASSERT_TRUE(WaitUntil([&] {
    EXPECT_TRUE(driver.ReadFirstMessage(record, present)) << driver.LastErrorText();
    return present;
  }));
  EXPECT_EQ(record.origincode, "L1\\T5");
  EXPECT_EQ(record.eventtext, "ALARM pump 2 stopped");
  EXPECT_EQ(record.tagnumber, 5);  // tags are single by default
  EXPECT_EQ(ReadLine(device->Stream()), "ACK");
  // After that one line nothing more is present, so one device line yields exactly one message.
  ASSERT_TRUE(driver.ReadNextMessage(record, present));
  EXPECT_FALSE(present);

  // A message for the recipient is written as a line.
  TTelvarMessage out;
  out.recipientid = 4;
  out.sequencenumber = 42;
  out.eventtext = "Boiler pressure";
  out.originname = "Plant";
  ASSERT_TRUE(driver.SendMessage(out)) << driver.LastErrorText();
  std::string written = ReadLine(device->Stream());
  // The written line carries reference 426 for sequence number 42, and the device's reply below
  // uses that same reference.
  EXPECT_NE(written.find(", 426 "), std::string::npos) << written;
  EXPECT_NE(written.find("Boiler pressure, Plant"), std::string::npos) << written;

  // The device's reply line comes back as a reply.
  ASSERT_TRUE(device->Stream().WriteAll("RPL 426 act\r", 1s).ok());
  TTelvarMessage reply;
  ASSERT_TRUE(WaitUntil([&] {
    EXPECT_TRUE(driver.ReadFirstReply(reply, present)) << driver.LastErrorText();
    return present;
  }));
  // The reply is matched back to recipient 4 and sequence number 42 through reference 426.
  EXPECT_EQ(reply.recipientid, 4);
  EXPECT_EQ(reply.sequencenumber, 42);
  EXPECT_EQ(reply.status, 33);
  EXPECT_GT(reply.msgtime, 1.0);

  EXPECT_TRUE(driver.IsShutdownAllowed());
  EXPECT_TRUE(driver.Stop());
}

// The tag has command "LEVEL?", so the driver asks the device and the answer becomes the message;
// the recipient sends the fixed text "HORN ON".
TEST_P(SerialModule, CommandModePollsAndSends) {
  std::unique_ptr<Device> device = MakeDevice(GetParam());
  TQXDRVDLL driver(ModuleFile());
  ASSERT_TRUE(driver.Initialize(Document(device->Link(), true)));
  MonitorProperties monitor;
  ASSERT_TRUE(driver.AddMonitor(2, WriteMonitorDocument(monitor)));
  MonitorTagProperties tag;
  tag.command = "LEVEL?";
  tag.single = false;
  ASSERT_TRUE(driver.AddMonitorTag(2, 8, WriteTagDocument(tag), "L2\\T8"));
  RecipientProperties recipient;
  recipient.fixedtext = true;
  recipient.alarmtext = "HORN ON";
  ASSERT_TRUE(driver.AddRecipient(3, WriteRecipientDocument(recipient)));
  ASSERT_TRUE(driver.Start()) << driver.LastErrorText();

  // The TCP device takes one connection per poll or send.
  std::unique_ptr<AnsweringDevice> answering;
  // The device answers "LEVEL?" with "LEVEL 93" and any other command with "DONE".
  auto answer = [](const std::string& command, bool&) { return command == "LEVEL?" ? "LEVEL 93" : "DONE"; };
  std::jthread acceptor;
  // A pseudo-terminal stream exists from the start, so its answering device is made at once; over
  // TCP it can only be made after a connection is accepted.
  if (GetParam() == "pty") {
    answering = std::make_unique<AnsweringDevice>(device->Stream(), answer);
  }
  // serve_one starts a thread that accepts the next TCP connection, so the accept runs while the
  // driver is connecting.
  auto serve_one = [&] {
    if (GetParam() == "pty") return;
    acceptor = std::jthread([&] { device->Connected(); });
  };

  serve_one();
  TTelvarMessage record;
  bool present = false;
  // In command mode ReadFirstMessage waits for the device's answer, so it runs on its own thread
  // while this thread supplies the device.
  std::thread poll([&] { EXPECT_TRUE(driver.ReadFirstMessage(record, present)) << driver.LastErrorText(); });
  if (acceptor.joinable()) {
    acceptor.join();
    answering = std::make_unique<AnsweringDevice>(device->Stream(), answer);
  }
  poll.join();
  ASSERT_TRUE(present);
  EXPECT_EQ(record.origincode, "L2\\T8");
  EXPECT_EQ(record.tagnumber, 8);
  EXPECT_EQ(record.eventtext, "LEVEL 93");
  // Exactly one command was sent for the poll.
  EXPECT_EQ(answering->Commands(), std::vector<std::string>{"LEVEL?"});

  // The old answering device is dropped first, so only one answering device reads from the stream
  // at a time.
  answering.reset();
  serve_one();
  TTelvarMessage out;
  out.recipientid = 3;
  bool sent = false;
  std::thread send([&] { sent = driver.SendMessage(out); });
  if (acceptor.joinable()) acceptor.join();
  answering = std::make_unique<AnsweringDevice>(device->Stream(), answer);
  send.join();
  EXPECT_TRUE(sent) << driver.LastErrorText();
  // The fixed text is sent, although the message's own event text is empty.
  EXPECT_EQ(answering->Commands(), std::vector<std::string>{"HORN ON"});
  EXPECT_TRUE(driver.IsShutdownAllowed());
}

// The parameter doubles as the test name suffix, so tests are named by transport.
INSTANTIATE_TEST_SUITE_P(Transports, SerialModule, ::testing::Values("pty", "tcp"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace telvar::serial
