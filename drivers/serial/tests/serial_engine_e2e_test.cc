// The engine as a real process with QX_Serial: a panel on one pseudo-terminal
// reports an alarm, the engine writes it as a line to a terminal on another
// pseudo-terminal, and the terminal's reply line takes action on it.
#include <gtest/gtest.h>

#include <algorithm>

#include "drivers/serial/driver_properties.h"
#include "drivers/serial/serial_documents.h"
#include "drivers/serial/tests/serial_devices.h"
#include "drivers/toolkit/message_text.h"
#include "engine/tests/engine_instance.h"
#include "testing/pty_pair.h"

namespace telvar::serial {
namespace {

using namespace std::chrono_literals;
using testdevices::ReadLine;
using testing::EngineInstance;

constexpr int kWantsAll = 0xF6;  // recipient flags: always, hints, every notification
constexpr int kLevelAll = 0xFF;  // level recipient flags: every type and notification

std::string EventModeDriver(const std::string& port) {
  DriverProperties p;
  p.link.com = port;
  p.recipientreplies = true;
  return DriverDocument(p);
}

TEST(SerialEngineEndToEnd, ADeviceAlarmReachesTheTerminalAndItsReplyTakesAction) {
  testing::PtyPair panel, terminal;
  EngineInstance engine;
  testing::ConfigBuilder config = engine.NewConfig();
  config.Driver("D2", "QX_Serial");
  config.Document("D2", EventModeDriver(panel.SlavePath()));
  config.Driver("D3", "QX_Serial");
  config.Set("D3.Name", "Terminal line");
  config.Document("D3", EventModeDriver(terminal.SlavePath()));

  // The terminal: replies are the lines that begin with "RPL".
  config.Recipient("R1", "Night shift", kWantsAll, false, "D3");
  RecipientProperties recipient;
  recipient.filter.SetText("RPL");
  config.Document("R1", WriteRecipientDocument(recipient));

  // Monitor L1 takes the panel's "ALARM" lines; the tag on "Boilers" takes
  // those about a boiler.
  std::string plant = config.AddLevel("", {.name = "Plant", .driver_id = "D2"});
  MonitorProperties monitor;
  monitor.filter.SetText("ALARM");
  config.Document(plant, WriteMonitorDocument(monitor));
  std::string boilers = config.AddLevel(plant, {.name = "Boilers", .code = "BOIL", .retries = 0});
  MonitorTagProperties tag;
  tag.filter.SetText("BOILER");
  testing::AddLevelTag(config, boilers, "Boiler pressure", WriteTagDocument(tag));
  config.AddLevelRecipient(boilers, "R1", 1, kLevelAll);
  engine.StoreConfig(config);
  ASSERT_TRUE(engine.Start());

  ASSERT_TRUE(panel.Master().WriteAll("ALARM boiler 2 pressure high\r", 1s).ok());

  // The engine writes it to the terminal as one line with its reference.
  std::string written = ReadLine(terminal.Master(), '\r', 20s);
  ASSERT_NE(written.find("ALARM boiler 2 pressure high, Plant/Boilers"), std::string::npos) << written;
  int number = 0;
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    for (const TTelvarMessage& record : engine.FetchAll()) {
      if (record.eventtext == "ALARM boiler 2 pressure high") number = record.sequencenumber;
    }
    return number > 0;
  }));
  const std::string reference = std::to_string(MessageReference(number));
  EXPECT_NE(written.find(" " + reference + " "), std::string::npos) << written << " / " << reference;
  EXPECT_TRUE(EngineInstance::WaitFor([&] {
    auto history = engine.History(number);
    return std::any_of(history.begin(), history.end(), [](const TTelvarMessage& row) {
      return row.recipientid == 1 && row.status == kStatusDispatchedNotification;
    });
  }));

  // A line that no channel takes is dropped; the terminal's reply is taken.
  ASSERT_TRUE(terminal.Master().WriteAll("noise 12\r", 1s).ok());
  ASSERT_TRUE(terminal.Master().WriteAll("RPL " + reference + " ACT\r", 1s).ok());
  EXPECT_TRUE(EngineInstance::WaitFor([&] { return testing::QueriedStatus(engine, number) == kKindActionTaken; }))
      << testing::QueriedStatus(engine, number).value_or(-1);
  EXPECT_EQ(engine.Stop(), 0);
}

}  // namespace
}  // namespace telvar::serial
