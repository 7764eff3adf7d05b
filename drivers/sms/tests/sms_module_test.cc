// QX_SMS.so through its exports, loaded as the engine loads it, on a modem
// simulator behind a real TCP socket and a real pseudo-terminal.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

#include "core/driver_binder.h"
#include "drivers/sms/pdu.h"
#include "drivers/sms/sms_documents.h"
#include "platform/home.h"
#include "testing/modem/modem_simulator.h"

namespace telvar::sms {
namespace {

// The module is looked up in the folder that platform::ProgramFolder returns.
std::filesystem::path ModuleFile() { return platform::ProgramFolder() / "QX_SMS.so"; }

// "hellohello" from 27838890001, with a service centre field.
const std::string kDeliver = "07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37";

// Each of these helpers writes a document with only the phone number or filter set; every other
// property keeps the default of its record.
std::string Recipient(const std::string& phone) {
  RecipientProperties p;
  p.phone = phone;
  return WriteRecipientDocument(p);
}

std::string Monitor(const std::string& phone) {
  MonitorProperties p;
  p.phone = phone;
  return WriteMonitorDocument(p);
}

std::string Tag(const std::string& filter) {
  MonitorTagProperties p;
  p.filter.SetText(filter);
  return WriteTagDocument(p);
}

// Shared by both transports. Monitor 2, its tag 20 filtered on "hello" and recipient 6 are added
// before Start. An ASSERT failing here returns from this helper only, so the calling test still
// reaches Shutdown.
void ExpectAlarmAndReplyRoundTrip(TQXDRVDLL& driver, testing::ModemSimulator& modem) {
  ASSERT_TRUE(driver.AddMonitor(2, Monitor("27838890001")));
  // The last argument is the origin code that the alarm record read below must carry back.
  ASSERT_TRUE(driver.AddMonitorTag(2, 20, Tag("hello"), "L2\\T20"));
  ASSERT_TRUE(driver.AddRecipient(6, Recipient("+4917612345")));
  ASSERT_TRUE(driver.Start()) << driver.LastErrorText();

  modem.Store(kDeliver);
  TTelvarMessage record;
  bool present = false;
  // Store only puts the PDU in the simulator; the driver picks it up when this read polls the
  // modem.
  ASSERT_TRUE(driver.ReadFirstMessage(record, present)) << driver.LastErrorText();
  ASSERT_TRUE(present);
  EXPECT_EQ(record.origincode, "L2\\T20");
  EXPECT_EQ(record.eventtext, "hellohello");
  EXPECT_EQ(record.type, 1);
  EXPECT_EQ(record.category, 2);
  // The single stored PDU yields a single record, so the next read finds nothing.
  ASSERT_TRUE(driver.ReadNextMessage(record, present));
  EXPECT_FALSE(present);

  TTelvarMessage out;
  out.recipientid = 6;
  out.sequencenumber = 42;
  out.eventtext = "Boiler pressure";
  out.originname = "Plant";
  ASSERT_TRUE(driver.SendMessage(out)) << driver.LastErrorText();
  // The alarm must reach the simulator as exactly one submission that contains the recipient's
  // encoded number.
  ASSERT_EQ(modem.Submitted().size(), 1u);
  EXPECT_NE(modem.Submitted()[0].find(EncodeAddress("+4917612345")), std::string::npos);

  // The reply "<reference> ACT" from the recipient's phone.
  std::vector<std::uint8_t> codes = {'4', '2', '6', ' ', 'A', 'C', 'T'};
  std::vector<std::uint8_t> packed = Pack7Bit(codes);
  // The reply is built as hex: fixed header fields and the sender's encoded address, then each
  // packed byte as two upper-case hex digits.
  std::string hex = "0004" + EncodeAddress("+4917612345") + "0000" + "62211291000000" + "07";
  for (std::uint8_t b : packed) {
    char buffer[3];
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    hex += buffer;
  }
  modem.Store(hex);
  // Every read polls; read until the reply has come.
  bool replied = false;
  // Runs for at most 20 seconds. A failing message read is recorded but does not end the loop, and
  // ReadFirstReply sets replied once a reply has come.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !replied && std::chrono::steady_clock::now() < deadline;) {
    EXPECT_TRUE(driver.ReadFirstMessage(record, present)) << driver.LastErrorText();
    ASSERT_TRUE(driver.ReadFirstReply(record, replied));
  }
  ASSERT_TRUE(replied);
  // The reply is tied back to the alarm that was sent, through its recipient and sequence number.
  EXPECT_EQ(record.recipientid, 6);
  EXPECT_EQ(record.sequencenumber, 42);
  EXPECT_EQ(record.status, 33);
}

// Reaches the simulator through its TCP gateway on the loopback address, with no serial port
// named.
TEST(SmsModule, AlarmAndReplyOverTcp) {
  testing::ModemSimulator modem(platform::SystemClock());
  testing::TcpModem gateway(modem);
  DriverProperties p;
  p.host = "127.0.0.1";
  p.tcpport = gateway.Port();
  p.line.com = "";
  p.interval = 0;  // every read polls
  // Loads the module the way the engine does; Loaded tells whether that worked, and LastError
  // tells why not.
  TQXDRVDLL driver(ModuleFile());
  ASSERT_TRUE(driver.Loaded()) << driver.LastError();
  ASSERT_TRUE(driver.Initialize(WriteDriverDocument(p)));
  ExpectAlarmAndReplyRoundTrip(driver, modem);
  driver.Shutdown();
}

// The same round trip over the pseudo-terminal the simulator sits behind, named by its slave path.
TEST(SmsModule, AlarmAndReplyOverSerialLine) {
  testing::ModemSimulator modem(platform::SystemClock());
  testing::PtyModem line(modem);
  DriverProperties p;
  p.line.com = line.SlavePath();
  p.interval = 0;  // every read polls
  TQXDRVDLL driver(ModuleFile());
  ASSERT_TRUE(driver.Loaded()) << driver.LastError();
  ASSERT_TRUE(driver.Initialize(WriteDriverDocument(p)));
  ExpectAlarmAndReplyRoundTrip(driver, modem);
  driver.Shutdown();
}

TEST(SmsModule, ExportsWithoutHandleOrModem) {
  // The exports are fetched with dlsym and called directly, with null handles and without a
  // dialogs module.
  void* module = dlopen(ModuleFile().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto version = reinterpret_cast<QxDrvGetVersionFn>(dlsym(module, "_QxDrv_GetVersion"));
  auto description = reinterpret_cast<QxDrvGetDescriptionFn>(dlsym(module, "_QxDrv_GetDescription"));
  auto error = reinterpret_cast<QxDrvGetLastErrorTextFn>(dlsym(module, "_QxDrv_GetLastErrorText"));
  auto initialize = reinterpret_cast<QxDrvInitializeFn>(dlsym(module, "_QxDrv_Initialize"));
  auto add_tag = reinterpret_cast<QxDrvAddMonitorTagFn>(dlsym(module, "_QxDrv_AddMonitorTag"));
  auto read_first = reinterpret_cast<QxDrvReadMessageFn>(dlsym(module, "_QxDrv_ReadFirstMessage"));
  auto start = reinterpret_cast<QxDrvStartFn>(dlsym(module, "_QxDrv_Start"));
  auto shutdown = reinterpret_cast<QxDrvShutdownFn>(dlsym(module, "_QxDrv_Shutdown"));
  auto edit = reinterpret_cast<QxDrvEditDriverPropertiesFn>(dlsym(module, "_QxDrv_EditDriverProperties"));
  ASSERT_TRUE(version && description && error && initialize && add_tag && read_first && start && shutdown && edit);

  EXPECT_EQ(version(), 3);
  // Filled with 'x' so the string checks prove each export wrote a terminated text.
  std::vector<char> text(QXDRV_ERROR_SIZE, 'x');
  EXPECT_EQ(description(text.data()), 1);
  EXPECT_STREQ(text.data(), "SMS Driver (GSM), Generic");
  EXPECT_TRUE(error(nullptr, text.data()));
  EXPECT_STREQ(text.data(), QXDRV_NOT_INITIALIZED_TEXT);
  // A null handle cannot be started, but shutting it down still reports success.
  EXPECT_FALSE(start(nullptr));
  EXPECT_TRUE(shutdown(nullptr));
  // No dialogs module beside it: the edit is refused, the buffers untouched.
  std::vector<char> properties(QXDRV_PROPERTIES_SIZE, '\0'), summary(QXDRV_SUMMARY_SIZE, '\0');
  EXPECT_EQ(edit(properties.data(), summary.data()), 0);

  // A port that cannot be opened fails the poll with the port's words.
  DriverProperties p;
  p.line.com = "/nonexistent/ttyQX";
  // Initialize returns a handle even for a port that cannot be opened; the failure appears only at
  // the first read.
  QxDrvHandle handle = initialize(WriteDriverDocument(p).c_str());
  ASSERT_NE(handle, nullptr);
  // No monitor 1 was added, so the tag is refused and the error text names the monitor.
  EXPECT_FALSE(add_tag(handle, 1, 1, "", "L1\\T1"));
  ASSERT_TRUE(error(handle, text.data()));
  EXPECT_STREQ(text.data(), "Monitor 1 does not exists! ");
  std::vector<char> origin(QXDRV_ORIGIN_SIZE), event(QXDRV_TEXT_SIZE), reviser(QXDRV_REVISER_SIZE);
  // Seeded with 5 so the check below can see the failed read reset the message time to 0.
  double msgtime = 5, t1 = 5, t2 = 5;
  int tag = 0, type = 0, category = 0, status = 0;
  EXPECT_FALSE(read_first(handle, origin.data(), &msgtime, &tag, &type, &category, &status, event.data(),
                          reviser.data(), &t1, &t2));
  EXPECT_EQ(msgtime, 0);
  ASSERT_TRUE(error(handle, text.data()));
  // rfind at position 0 tests that the error text begins with the port message.
  EXPECT_EQ(std::string(text.data()).rfind("Failed to open communication port: /nonexistent/ttyQX", 0), 0u)
      << text.data();
  EXPECT_TRUE(shutdown(handle));
  // The module is unloaded only after the handle has been shut down.
  dlclose(module);
}

}  // namespace
}  // namespace telvar::sms
