// The engine as a real process with QX_MODBUS and a real libmodbus slave on
// 127.0.0.1: a register crossing its limit raises an alarm, the engine
// dispatches it to an actuator on the same slave, and solving the alarm
// writes the actuator's solve value.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/tests/engine_instance.h"
#include "testing/modbus/modbus_slave.h"

namespace telvar {
namespace {

using testing::EngineInstance;
using testing::ModbusTransport;
using testing::TModbusSlave;

constexpr int kWantsAll = 0xF6;  // recipient flags: always, hints, every notification
constexpr int kLevelAll = 0xFF;  // level recipient flags: every type and notification

constexpr int kLevelRegister = 10;  // the tank level the tag polls
constexpr int kHornRegister = 20;   // the actuator the recipient writes

// MODBUS/TCP to the slave, polled every second.
std::string DriverDocument(int port) {
  char text[512];
  std::snprintf(text, sizeof text,
                "<?xml version=\"1.0\"?>\n<properties driver=\"qx_modbus\" host=\"127.0.0.1\" tcpport=\"%d\" "
                "modbustcp=\"1\" com=\"\" timeout=\"1000\" interval=\"%.10f\" >\n"
                "<script enable=\"0\"><![CDATA[]]></script>\n</properties>\n",
                port, 1.0 / 86400.0);
  return text;
}

TEST(ModbusEngineEndToEnd, ARegisterAboveItsLimitSetsTheActuatorAndTheSolveResetsIt) {
  TModbusSlave slave(ModbusTransport::kModbusTcp);
  slave.SetHolding(kLevelRegister, 95);  // above the limit of 90 from the first poll on
  slave.SetHolding(kHornRegister, 0);

  EngineInstance engine;
  testing::ConfigBuilder config = engine.NewConfig();
  config.Driver("D2", "QX_MODBUS");
  config.Document("D2", DriverDocument(slave.Port()));
  config.Recipient("R1", "Horn", kWantsAll, false, "D2");
  config.Document("R1", "<?xml version=\"1.0\"?><properties driver=\"qx_modbus\" slave=\"1\" datatype=\"1\" "
                        "alarmregister=\"20\" alarmvalue=\"7\" solveregister=\"20\" solvevalue=\"3\">"
                        "<script enable=\"0\"><![CDATA[]]></script></properties>");
  std::string plant = config.AddLevel("", {.name = "Plant", .driver_id = "D2"});
  config.Document(plant, "<?xml version=\"1.0\"?><properties driver=\"qx_modbus\" slave=\"1\" />");
  std::string tanks = config.AddLevel(plant, {.name = "Tanks", .code = "TANKS", .retries = 0});
  testing::AddLevelTag(config, tanks, "Tank level",
                       "<?xml version=\"1.0\"?><properties driver=\"qx_modbus\" type=\"1\" category=\"2\" "
                       "regtype=\"3\" datatype=\"1\" register=\"10\" limit=\"90\" hys=\"1\">"
                       "<alarmtext>Tank level high</alarmtext><unit>%</unit></properties>");
  config.AddLevelRecipient(tanks, "R1", 1, kLevelAll);
  engine.StoreConfig(config);
  ASSERT_TRUE(engine.Start());

  ASSERT_TRUE(EngineInstance::WaitFor([&] { return slave.Holding(kHornRegister) == 7; }))
      << slave.Holding(kHornRegister);
  int number = 0;
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    for (const TTelvarMessage& record : engine.FetchAll()) {
      if (record.eventtext == "Tank level high (95 > 90 %)") number = record.sequencenumber;
    }
    return number > 0;
  }));
  TTelvarMessage placed;
  placed.pipeaction = kPipeQuery;
  placed.sequencenumber = number;
  auto answer = engine.Request(placed);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->originname, "Plant/Tanks");

  TTelvarMessage solved(45000.0);
  solved.sequencenumber = number;
  solved.status = kStatusNotification + kKindSolved;
  ASSERT_TRUE(engine.Post(solved).has_value());
  EXPECT_TRUE(EngineInstance::WaitFor([&] { return slave.Holding(kHornRegister) == 3; }))
      << slave.Holding(kHornRegister);
  EXPECT_EQ(engine.Stop(), 0);
}

}  // namespace
}  // namespace telvar
