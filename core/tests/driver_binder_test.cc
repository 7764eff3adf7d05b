/*
 * Drives driver modules through the binder TQXDRVDLL, using test modules in the program folder and
 * a control object rooted in a temporary folder. The first test follows the life cycle a caller
 * must keep: load, query version and description, edit properties through dialogs answered from a
 * file, then Initialize, add recipients, monitors and tags, and Start. After that it reads
 * messages and replies, sends a message and a reply, and finally calls Stop, asks whether shutdown
 * is allowed, and calls Shutdown. Other tests cover load errors, a module that is not there,
 * keeping the last error text, and telling driver modules apart.
 */
#include "core/driver_binder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <fstream>

#include "platform/home.h"
#include "testing/fake_driver/fake_driver_control.h"
#include "testing/temp_dir.h"

namespace telvar {
namespace {

// The name is passed as given, with or without the .so suffix.
std::filesystem::path Module(const char* name) { return platform::ProgramFolder() / name; }

TEST(DriverBinder, CallsEveryExportOfALoadedModule) {
  testing::TempDir dir;
  testing::FakeDriverControl control(dir.path());
  TQXDRVDLL binder(Module("QX_FAKE"));  // ".so" is added
  ASSERT_TRUE(binder.Loaded()) << binder.LastError();
  EXPECT_EQ(binder.LastError(), "");
  EXPECT_EQ(binder.GetVersion(), 3);
  std::string description;
  EXPECT_TRUE(binder.GetDescription(description));
  EXPECT_EQ(description, "Fake driver for tests");
  // The edits reach the fake dialogs companion, which answers from this file.
  {
    std::ofstream answers(dir.path() / "answers");
    answers << "driver.result=21\ndriver.summary=fake driver\nmonitor.result=1\ntag.result=1\ntag.type=1\n"
               "recipient.result=254\n";
  }
  ::setenv("QX_FAKE_DIALOGS", (dir.path() / "answers").c_str(), 1);
  std::string properties = "<p/>", summary;
  // Results come straight from the answers file: driver.result=21 is returned as 0x15, and
  // recipient.result=254 as 0xFE.
  EXPECT_EQ(binder.EditDriverProperties(properties, summary), 0x15);
  EXPECT_EQ(summary, "fake driver");
  EXPECT_EQ(binder.EditMonitorProperties("", properties, summary), 1);
  std::string tag_summary, tag_name = "Pump";
  int tag_type = 0, tag_category = 0;
  // The tag edit writes its outputs back through the reference arguments, so tag_type picks up
  // tag.type=1 from the answers.
  EXPECT_EQ(binder.EditMonitorTagProperties("", "", 3, properties, tag_summary, tag_name, tag_type, tag_category), 1);
  EXPECT_EQ(tag_type, 1);
  EXPECT_EQ(binder.EditRecipientProperties("", properties, summary), 0xFE);
  ::unsetenv("QX_FAKE_DIALOGS");

  // Initialize comes before the add calls and Start after them. The call log checked at the end
  // records exactly this order.
  ASSERT_TRUE(binder.Initialize(control.DriverProperties()));
  EXPECT_TRUE(binder.AddRecipient(4, "<r/>"));
  EXPECT_TRUE(binder.AddMonitor(2, "<m/>"));
  EXPECT_TRUE(binder.AddMonitorTag(2, 7, "<t/>", "L2/L1"));
  EXPECT_TRUE(binder.InitActuator(4, 3));
  EXPECT_TRUE(binder.Start());

  TTelvarMessage in(45300.25);
  in.origincode = "L2/Pump";
  in.tagnumber = 7;
  in.type = 2;
  in.status = 21;  // "dispatched" never crosses the boundary
  in.eventtext = "pressure low";
  in.reviser = "plc";
  control.QueueMessage(in);
  in.eventtext = "second";
  in.status = 0;
  control.QueueMessage(in);

  // The record read into starts at a different time, so the fields copied from the queue can be
  // told apart from its own.
  TTelvarMessage read(45000.0);
  bool present = false;
  ASSERT_TRUE(binder.ReadFirstMessage(read, present));
  ASSERT_TRUE(present);
  EXPECT_EQ(read.origincode, "L2/Pump");
  EXPECT_EQ(read.tagnumber, 7);
  EXPECT_EQ(read.type, 2);
  // The second queued message also has status 0, so both reads show the same status.
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.eventtext, "pressure low");
  EXPECT_EQ(read.reviser, "plc");
  ASSERT_TRUE(binder.ReadNextMessage(read, present));
  EXPECT_TRUE(present);
  EXPECT_EQ(read.eventtext, "second");
  ASSERT_TRUE(binder.ReadNextMessage(read, present));
  EXPECT_FALSE(present);  // true with msgtime 0: nothing pending

  // A queued reply carries recipient 4, sequence number 12, status 33 and reviser bob. Each comes
  // back in its own field of the record.
  control.QueueReply(4, 12, 33, "bob");
  TTelvarMessage reply(45000.0);
  ASSERT_TRUE(binder.ReadFirstReply(reply, present));
  ASSERT_TRUE(present);
  EXPECT_EQ(reply.recipientid, 4);
  EXPECT_EQ(reply.sequencenumber, 12);
  EXPECT_EQ(reply.status, 33);
  EXPECT_EQ(reply.reviser, "bob");
  ASSERT_TRUE(binder.ReadNextReply(reply, present));
  EXPECT_FALSE(present);

  // What the fake driver recorded is compared with the outgoing record. A message's status 21
  // arrives as 0, while a reply keeps status 33 along with its tag number and origin code.
  TTelvarMessage out(45300.5);
  out.recipientid = 4;
  out.actuatorvalue = 2;
  out.sequencenumber = 12;
  out.status = 21;
  out.originname = "Plant/Pumps";
  out.eventtext = "pressure low";
  out.recipient = "Ops";
  EXPECT_TRUE(binder.SendMessage(out));
  out.status = 33;
  out.tagnumber = 99;
  out.origincode = "L2";
  EXPECT_TRUE(binder.SendReply(out));
  // Sent lists the sends in the order made, the message first.
  auto sent = control.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].is_reply);
  EXPECT_EQ(sent[0].recipient_number, 4);
  EXPECT_EQ(sent[0].actuator_value, 2);
  EXPECT_EQ(sent[0].record.status, 0);
  EXPECT_EQ(sent[0].record.sequencenumber, 12);
  EXPECT_EQ(sent[0].record.originname, "Plant/Pumps");
  EXPECT_EQ(sent[0].record.recipient, "Ops");
  EXPECT_TRUE(sent[1].is_reply);
  EXPECT_EQ(sent[1].record.status, 33);
  EXPECT_EQ(sent[1].record.tagnumber, 99);
  EXPECT_EQ(sent[1].record.origincode, "L2");

  EXPECT_TRUE(binder.Stop());
  EXPECT_TRUE(binder.IsShutdownAllowed());
  // Shutdown releases the module, after which Handle is null.
  binder.Shutdown();
  EXPECT_EQ(binder.Handle(), nullptr);
  // The log holds only life-cycle calls in call order. Reads, sends and dialog edits do not appear
  // in it.
  EXPECT_EQ(control.Calls(), (std::vector<std::string>{"Initialize", "AddRecipient 4", "AddMonitor 2",
                                                        "AddMonitorTag 2 7 L2/L1", "InitActuator 4 3", "Start",
                                                        "Stop", "IsShutdownAllowed", "Shutdown"}));
}

// A failed load names the module file, with .so added only when missing, then a function number
// and a reason. QX_FAKE_NOACT loads with no error text.
TEST(DriverBinder, LoadErrorsNameTheModuleAndTheFunction) {
  struct Case {
    const char* module;
    bool loaded;
    const char* error_prefix;
  };
  const Case cases[] = {
      {"QX_NONE", false, "Error: Loading collector driver: QX_NONE.so, Not loaded function#: 99\n"},
      {"QX_FAKE_V4.so", false, "Error: Loading collector driver: QX_FAKE_V4.so, Not loaded function#: 1\n"},
      {"QX_FAKE_NOSTOP", false, "Error: Loading collector driver: QX_FAKE_NOSTOP.so, Not loaded function#: 21\n"},
      {"QX_FAKE_NOACT", true, ""},
  };
  for (const Case& c : cases) {
    TQXDRVDLL binder(Module(c.module));
    EXPECT_EQ(binder.Loaded(), c.loaded) << c.module;
    // Only the prefix is compared here. The check below demands some reason text after it for
    // modules that failed.
    EXPECT_EQ(binder.LastError().substr(0, std::strlen(c.error_prefix)), c.error_prefix) << c.module;
    if (!c.loaded) {
      EXPECT_GT(binder.LastError().size(), std::strlen(c.error_prefix)) << "no reason given";
    }
  }
  TQXDRVDLL no_actuator(Module("QX_FAKE_NOACT"));
  // On QX_FAKE_NOACT, InitActuator still reports true.
  EXPECT_TRUE(no_actuator.InitActuator(1, 1));
}

// On an unloaded binder every call returns false, and LastErrorText returns the load error
// unchanged. Shutdown can still be called.
TEST(DriverBinder, AModuleThatIsNotThereFailsEveryCallQuietly) {
  TQXDRVDLL binder(Module("QX_NONE"));
  TTelvarMessage record(45000.0);
  // present starts true so the test shows that the failed read resets it to false.
  bool present = true;
  EXPECT_FALSE(binder.Initialize("<x/>"));
  EXPECT_FALSE(binder.Start());
  EXPECT_FALSE(binder.ReadFirstMessage(record, present));
  EXPECT_FALSE(present);
  EXPECT_FALSE(binder.ReadFirstReply(record, present));
  EXPECT_FALSE(binder.SendMessage(record));
  EXPECT_FALSE(binder.SendReply(record));
  EXPECT_FALSE(binder.IsShutdownAllowed());
  std::string before = binder.LastError();
  EXPECT_EQ(binder.LastErrorText(), before);
  binder.Shutdown();
}

// An empty driver text leaves the binder's last text in place, so a successful Start after a
// failure still reports the old message.
TEST(DriverBinder, LastErrorTextKeepsTheOldTextWhenTheDriverHasNone) {
  testing::TempDir dir;
  testing::FakeDriverControl control(dir.path());
  TQXDRVDLL binder(Module("QX_FAKE"));
  ASSERT_TRUE(binder.Initialize(control.DriverProperties()));
  EXPECT_EQ(binder.LastErrorText(), "");  // the driver has no text yet
  // control.Set changes the fake driver's behaviour between calls without reloading it.
  control.Set("start_fail", "1");
  control.Set("error_text", "modem does not answer");
  EXPECT_FALSE(binder.Start());
  EXPECT_EQ(binder.LastErrorText(), "modem does not answer");
  control.Set("error_text", "");
  control.Set("start_fail", "0");
  EXPECT_TRUE(binder.Start());
  EXPECT_EQ(binder.LastErrorText(), "modem does not answer");
}

TEST(DriverBinder, ListsModulesThatAreDrivers) {
  std::string description;
  EXPECT_TRUE(TQXDRVDLL::IsDriverModule(Module("QX_FAKE.so"), &description));
  EXPECT_EQ(description, "Fake driver for tests");
  EXPECT_FALSE(TQXDRVDLL::IsDriverModule(Module("QX_FAKE_V4.so"), nullptr));
  EXPECT_FALSE(TQXDRVDLL::IsDriverModule(Module("QX_NONE.so"), nullptr));
  EXPECT_EQ(DriverModuleFile("/opt/t", "QX_TELVAR"), "/opt/t/QX_TELVAR.so");
  EXPECT_EQ(DriverModuleFile("/opt/t", "QX_TELVAR.so"), "/opt/t/QX_TELVAR.so");
}

}  // namespace
}  // namespace telvar
