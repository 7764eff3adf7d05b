// "telvarconfig check" and "route" as administrators run them: configurations
// stored in a real installation home, the real driver modules of the build,
// and for route, the engine as a real process paging the same configuration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "engine/tests/engine_instance.h"
#include "platform/home.h"
#include "testing/child_process.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ConfigBuilder;
using testing::EngineInstance;
using testing::ProgramRun;

constexpr int kWantsAll = 0xF6;  // recipient flags: always, hints, every notification
constexpr int kLevelAll = 0xFF;  // level recipient flags: every type and notification

// Runs the built binary from the program folder with the instance's environment, so it finds that
// home.
ProgramRun Telvarconfig(EngineInstance& home, std::vector<std::string> arguments) {
  return testing::RunProgram(platform::ProgramFolder() / "telvarconfig", arguments, home.Environment());
}

// A last line without a newline is kept, and no empty element follows the final newline.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A working configuration on the fake driver: monitor L1 "Plant" with the
// level "Pumps" (code PUMP) and its recipient.
ConfigBuilder Working(const EngineInstance& home) {
  // The first case expects this configuration to give no problems and exit 0.
  ConfigBuilder config = home.NewConfig();
  config.Recipient("R1", "Operator", kWantsAll);
  const std::string plant = config.AddLevel("", {.name = "Plant", .driver_id = "D1"});
  const std::string pumps = config.AddLevel(plant, {.name = "Pumps", .code = "PUMP"});
  config.AddLevelRecipient(pumps, "R1", 1, kLevelAll);
  return config;
}

TEST(TelvarconfigCheck, FindsEveryProblemTheEngineWouldMeetOneALine) {
  struct Case {
    const char* name;
    std::function<void(ConfigBuilder&)> change;
    std::vector<std::string> lines;
  };
  // Each case changes the working configuration; the expected lines are matched as prefixes in any
  // order.
  const std::vector<Case> cases = {
      {"a working configuration", [](ConfigBuilder&) {}, {}},
      {"references to nothing",
       [](ConfigBuilder& c) {
         c.Recipient("R2", "Pager", kWantsAll, false, "D9");
         c.AddLevelRecipient("L1/L1", "R7", 2, kLevelAll);
         // The levels added here become L2 and L3, and the level recipient above becomes L1/L1/R2,
         // as the expected keys show.
         c.AddLevel("", {.name = "Tanks", .driver_id = "D8"});
         const std::string linked = c.AddLevel("", {.name = "Copy"});
         c.Set(linked + ".LinkedTo", "L9");
       },
       {"R2.DrvID: driver D9 is not configured", "L2.DrvID: driver D8 is not configured",
        "L3.LinkedTo: monitor L9 is not configured", "L1/L1/R2.RcpID: recipient R7 is not configured"}},
      {"driver modules that do not load or do not read their documents",
       [](ConfigBuilder& c) {
         // A module name with no module, a document written for another driver, a slave address
         // the driver refuses, and a text that is not XML.
         c.Driver("D2", "QX_NOPE");
         c.Driver("D3", "QX_Serial");
         c.Document("D3", "<?xml version=\"1.0\"?><properties driver=\"qx_sms\" com=\"/dev/ttyS0\"/>");
         c.Driver("D4", "QX_MODBUS");
         c.Recipient("R3", "Horn", kWantsAll, false, "D4");
         c.Document("R3", "<?xml version=\"1.0\"?><properties driver=\"qx_modbus\" slave=\"300\"/>");
         c.Recipient("R4", "Panel", kWantsAll, false, "D3");
         c.Document("R4", "ALARM");
       },
       {"D2.ModuleName: Error: Loading collector driver: QX_NOPE.so, Not loaded function#: 99 ",
        "D3 (properties document): QX_Serial does not read it: it is written for driver \"qx_sms\", not "
        "\"qx_serial\"",
        "R3 (properties document): QX_MODBUS refused the recipient: Invalid slave address 300 of recipient 3",
        "R4 (properties document): QX_Serial does not read it: not an XML property document (no \"<?xml\" "
        "declaration)"}},
      {"a schedule text that does not load",
       [](ConfigBuilder& c) { c.Document("RecipientsSchedules", "[R1]\nName=Operator\nLnkTo=P1\n"); },
       {"RecipientsSchedules (schedule): error 26: No profile found for linked subject R1 !"}},
      {"level times the engine cannot use as stored",
       [](ConfigBuilder& c) {
         // Each value trips one check: 5000 > 3600, 30600 is 8.5 hours, -1 is below 0, and "soon"
         // is not a number.
         c.Set("L1/L1.ResponseTime", "5000");
         c.Set("L1/L1.StartTime", "30600");
         c.Set("L1/L1.Retries", "-1");
         c.Set("L1/L1.DelayTime", "soon");
       },
       {"L1/L1.DelayTime: \"soon\" is not a whole number of seconds",
        "L1/L1.ResponseTime: 5000 s lies outside 0 to 3600 s",
        "L1/L1.StartTime: 30600 s is not a whole hour (the engine uses 8:00)", "L1/L1.Retries: -1 is below 0"}},
      {"no time to answer",
       [](ConfigBuilder& c) { c.Set("L1/L1.ResponseTime", "0"); },
       {"L1/L1.ResponseTime: the response time is 0 s: recipients are paged one after the other without time to "
        "answer"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh home for each case, so no case sees another's changes.
    EngineInstance home;
    ConfigBuilder config = Working(home);
    test.change(config);
    home.StoreConfig(config);
    ProgramRun run = Telvarconfig(home, {"check"});
    // Exit 1 exactly when problems are expected.
    EXPECT_EQ(run.status, test.lines.empty() ? 0 : 1) << run.err;
    // Each line as expected (the loader's own text ends with the file's path).
    std::vector<::testing::Matcher<std::string>> lines;
    for (const std::string& line : test.lines) lines.push_back(::testing::StartsWith(line));
    EXPECT_THAT(Lines(run.out), ::testing::UnorderedElementsAreArray(lines));
  }
}

TEST(TelvarconfigCheck, ADatabaseThatCannotBeOpenedIsOneLine) {
  EngineInstance home;
  // A data source the store cannot open; the single newline shows that Fail flattened the loader's
  // text.
  home.hive().Write(platform::kTelvarSection, "DataSource", "Provider=MSDASQL;DSN=x");
  ProgramRun run = Telvarconfig(home, {"check"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("ODBC"));
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
}

// The recipient column of the page lines of a route report ("R2", ...).
std::vector<std::string> PagedRecipients(const std::string& report) {
  std::vector<std::string> paged;
  for (const std::string& line : Lines(report)) {
    // rfind at position 0 is a prefix test: page lines start with two spaces and a year.
    if (line.rfind("  20", 0) != 0) continue;  // "  2025-03-04 02:00:00  R2 ..."
    std::istringstream words(line);
    std::string date, time, recipient;
    // The third word is the recipient id.
    words >> date >> time >> recipient;
    paged.push_back(recipient);
  }
  return paged;
}

// Levels with dispatch hours and escalation, recipients on and off schedule.
ConfigBuilder Escalation(const EngineInstance& home, int response_time) {
  // The response time is a parameter: 300 s for the report test, 2 s for the engine test so that
  // all pages come quickly.
  ConfigBuilder config = home.NewConfig();
  config.Recipient("R1", "Duty phone", kWantsAll);                  // no schedule: unscheduled
  config.Recipient("R2", "Day shift", kWantsAll, true);             // on by its schedule
  // StoreWithSchedule gives R3 no schedule section, so it is never on.
  config.Recipient("R3", "Night shift", kWantsAll, true);           // never on: never paged
  config.Recipient("R4", "Manager", kWantsAll);
  const std::string plant =
      config.AddLevel("", {.name = "Plant", .response_time = response_time, .retries = 0, .driver_id = "D1"});
  const std::string pumps =
      config.AddLevel(plant, {.name = "Pumps", .code = "PUMP", .response_time = response_time, .retries = 0});
  config.AddLevelRecipient(pumps, "R1", 0, kLevelAll);
  config.AddLevelRecipient(pumps, "R2", 1, kLevelAll);
  config.AddLevelRecipient(pumps, "R3", 2, kLevelAll);
  config.AddLevelRecipient(plant, "R4", 1, kLevelAll);
  // Dispatch hours from 22 to 6, one retry and no fall-back.
  const std::string night = config.AddLevel(
      plant, {.name = "Night pumps", .code = "NIGHT", .response_time = response_time, .retries = 1,
              .start_hour = 22, .end_hour = 6, .fall_back = false});
  config.AddLevelRecipient(night, "R4", 1, kLevelAll);
  return config;
}

// R2 is on every day, all day (an end at 23:59 counts in).
void StoreWithSchedule(EngineInstance& home, ConfigBuilder config) {
  config.Document("RecipientsSchedules",
                  "[R2]\nName=Day shift\nTrig=0\nEnabled0=1\nDuration0=7\nFrequency0=1\n"
                  "StartDate0=2024/01/01\nStartTime0=00:00:00\nEndTime0=23:59:59\n");
  home.StoreConfig(config);
}

TEST(TelvarconfigRoute, ShowsTheLevelAndThePagesInTheEnginesOrder) {
  EngineInstance home;
  // All cases share one home, since route only reads.
  StoreWithSchedule(home, Escalation(home, 300));
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> expected;  // lines the report must hold
    std::vector<std::string> paged;
  };
  const std::vector<Case> cases = {
      // The scheduled recipient first, then the unscheduled one of send order
      // 0, then up to the monitor; the recipient only-if-scheduled and off never.
      {{"L1/PUMP/motor", "--at", "2025-03-04 10:00"},
       {"error \"L1/PUMP/motor\", category support, at 2025-03-04 10:00:00",
        "level: L1/L1 \"Plant/Pumps\", code L1/PUMP", "dispatch name: Plant/Pumps/MOTOR",
        "delay 0 s, dispatch hours 0 to 24, response time 300 s, retries 0, falls back to the level above",
        "first action: 2025-03-04 10:00:00",
        "  2025-03-04 10:00:00  R2 \"Day shift\"  send order 1  at L1/L1  scheduled",
        "  2025-03-04 10:05:00  R1 \"Duty phone\"  send order 0  at L1/L1  not scheduled",
        "  2025-03-04 10:05:00  R4 \"Manager\"  send order 1  at L1  not scheduled",
        "nobody left to try from 2025-03-04 10:10:00: the alarm stays open, dispatched"},
       {"R2", "R1", "R4"}},
      // Outside the night level's hours the first page waits for 22:00; a
      // retry repeats the recipient; no fall-back.
      {{"L1/NIGHT", "--at", "2025-03-04 12:00", "--type", "warning", "--category", "operator"},
       {"warning \"L1/NIGHT\", category operator, at 2025-03-04 12:00:00", "first action: 2025-03-04 22:00:00",
        "  2025-03-04 22:00:00  R4 \"Manager\"  send order 1  at L1/L2  not scheduled",
        "  2025-03-04 22:05:00  R4 \"Manager\"  send order 1  at L1/L2  not scheduled  repeat 1",
        "nobody left to try from 2025-03-04 22:10:00: the alarm stays open, dispatched"},
       {"R4", "R4"}},
      // An origin no monitor knows stays at the root, which has no recipients.
      {{"L7/X", "--at", "2025-03-04 10:00"}, {"pages: nobody"}, {}},
  };
  // Each case's arguments follow the word "route".
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.arguments));
    std::vector<std::string> arguments{"route"};
    arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
    ProgramRun run = Telvarconfig(home, arguments);
    // ASSERT stops the case on a failed run, so no unrelated mismatches follow.
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // Contains checks each expected line somewhere; PagedRecipients then checks the order of pages
    // exactly.
    for (const std::string& expected : test.expected) EXPECT_THAT(lines, ::testing::Contains(expected)) << run.out;
    EXPECT_EQ(PagedRecipients(run.out), test.paged) << run.out;
  }

  // No origin, an unknown type word, a time that does not parse, a category outside 1 to 4, and
  // --at given to check: each exits 2.
  for (const auto& wrong : std::vector<std::vector<std::string>>{
           {"route"}, {"route", "L1", "--type", "heartbeat"}, {"route", "L1", "--at", "tomorrow"},
           {"route", "L1", "--category", "9"}, {"check", "--at", "2025-03-04 10:00"}}) {
    EXPECT_EQ(Telvarconfig(home, wrong).status, 2) << ::testing::PrintToString(wrong);
  }
}

TEST(TelvarconfigRoute, AgreesWithWhatTheEngineSends) {
  EngineInstance engine;
  StoreWithSchedule(engine, Escalation(engine, 2));
  // Without --at the preview uses the current time, as the engine will.
  ProgramRun route = Telvarconfig(engine, {"route", "L1/PUMP/motor"});
  ASSERT_EQ(route.status, 0) << route.err;
  const std::vector<std::string> predicted = PagedRecipients(route.out);
  ASSERT_THAT(predicted, ElementsAre("R2", "R1", "R4")) << route.out;

  ASSERT_TRUE(engine.Start());
  TTelvarMessage alarm(platform::SystemClock());
  alarm.origincode = "L1/PUMP/motor";
  alarm.type = kTypeError;
  alarm.category = 2;
  alarm.eventtext = "pump motor hot";
  engine.fake().QueueMessage(alarm);
  std::vector<std::string> sent;
  // The lambda is polled; `sent` is rebuilt on each poll.
  ASSERT_TRUE(EngineInstance::WaitFor(
      [&] {
        sent.clear();
        // Replies and sends with a non-zero status are left out; "R" plus the recipient number
        // gives the id used in the report.
        for (const auto& send : engine.fake().Sent())
          if (!send.is_reply && send.record.status == 0) sent.push_back("R" + std::to_string(send.recipient_number));
        // Stops as soon as the engine has sent as many pages as predicted; the comparison below
        // then checks the ids and their order.
        return sent.size() >= predicted.size();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(sent, predicted);
  EXPECT_EQ(engine.Stop(), 0);
}

}  // namespace
}  // namespace telvar
