// The first example as a new user runs it: imported with telvarconfig,
// checked, served by telvarengine as a real process, an alarm raised and
// answered with telvarsend, and seen in the operators' queue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/tests/engine_instance.h"
#include "platform/home.h"
#include "testing/child_process.h"

namespace telvar {
namespace {

using ::testing::HasSubstr;
using testing::EngineInstance;
using testing::ProgramRun;
using testing::RunProgram;

ProgramRun RunIn(EngineInstance& engine, const char* program, std::vector<std::string> arguments) {
  return RunProgram(platform::ProgramFolder() / program, arguments, engine.Environment());
}

TEST(LocalScriptsExample, AnAlarmFromAScriptIsShownAtItsLevelAndAnsweredFromTheShell) {
  EngineInstance engine;
  ProgramRun run = RunIn(engine, "telvarconfig", {"import", TELVAR_EXAMPLES_DIR "/local-scripts/site.conf"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunIn(engine, "telvarconfig", {"check"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  run = RunIn(engine, "telvarconfig", {"route", "LM/backup/nightly"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("level: LM/L1 \"Local Monitor/Backups\""));
  EXPECT_THAT(run.out, HasSubstr("pages: nobody"));

  ASSERT_TRUE(engine.Start());
  engine.FetchAll();  // what the engine showed at its start
  run = RunIn(engine, "telvarsend", {"-a", "backup", "-s", "nightly", "-c", "operator", "error", "backup of /srv failed"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string sequence = run.out.substr(0, run.out.find('\n'));
  const int number = std::stoi(sequence);

  std::vector<TTelvarMessage> shown;
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    for (TTelvarMessage& record : engine.FetchAll()) shown.push_back(record);
    for (const TTelvarMessage& record : shown)
      if (record.sequencenumber == number) return true;
    return false;
  }));
  const auto raised = std::find_if(shown.begin(), shown.end(), [&](const auto& r) { return r.sequencenumber == number; });
  EXPECT_EQ(raised->eventtext, "backup of /srv failed");
  EXPECT_EQ(raised->originname, "Local Monitor/Backups/NIGHTLY");
  EXPECT_EQ(raised->category, 1);

  run = RunIn(engine, "telvarsend", {"-a", "backup", "solved", sequence});
  ASSERT_EQ(run.status, 0) << run.err;
  // Solved, the message leaves the engine's list.
  EXPECT_TRUE(EngineInstance::WaitFor([&] { return !testing::QueriedStatus(engine, number).has_value(); }));
  EXPECT_EQ(engine.Stop(), 0);
}

}  // namespace
}  // namespace telvar
