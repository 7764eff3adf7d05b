/*
 * Tests the engine's life cycle at three depths: a TEngine built and destroyed in the test's own
 * process, RunEngine's loop ended by its memory check or by a quit signal with the exit code each
 * gives, and the telvarengine program run as a child process on a temporary home and ended with
 * SIGTERM.
 */
#include "engine/engine_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "engine/dispatch_types.h"
#include "platform/home.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace telvar {
namespace {

using namespace std::chrono_literals;

TEST(EngineProcess, StartsItsListsAndThreadsAndStopsThem) {
  auto engine = std::make_unique<TEngine>();
  {
    std::lock_guard lock(engine->dispatch_list().lock);
    EXPECT_NE(engine->dispatch_list().root, nullptr);
    // The message is added under the list's lock and left there, so destroying the engine has to
    // free a list that still holds one.
    engine->dispatch_list().messages.push_back(std::make_unique<TDispatchMessage>(45000.0));
  }
  engine.reset();  // the stop sequence frees everything once both threads stopped
}

TEST(EngineProcess, MemoryCheckEndsTheLoopWithExitCodeOne) {
  platform::QuitSignals signals;
  int checks = 0;
  EngineLoopSettings settings;
  settings.memory_check_interval = 20ms;
  // The readings run nothing, exactly the limit, then one byte over; the loop must survive the
  // first two and return 1 on the third, so checks ends at 3.
  settings.resident_bytes = [&]() -> std::optional<std::uint64_t> {
    ++checks;
    if (checks == 1) return std::nullopt;      // an unreadable status is ignored
    if (checks == 2) return kMemoryLimitBytes;  // at the limit is still fine
    return kMemoryLimitBytes + 1;
  };
  EXPECT_EQ(RunEngine(signals, settings), 1);
  EXPECT_EQ(checks, 3);
}

TEST(EngineProcess, QuitSignalEndsTheLoopWithExitCodeZero) {
  platform::QuitSignals signals;
  ::kill(::getpid(), SIGINT);  // pending until the loop takes it
  EXPECT_EQ(RunEngine(signals), 0);
}

TEST(EngineProcess, RealProcessEndsWithZeroWithinASecondOfSigterm) {
  // Runs once without arguments and once with /RUNASSERVICE, each on a fresh home.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{"/RUNASSERVICE"}}) {
    testing::TempDir home;
    testing::ChildProcess engine(platform::ProgramFolder() / "telvarengine", arguments,
                                 {{"TELVAR_HOME", home.path().string()}});
    // Readiness is taken as the child having SIGTERM blocked, so the signal below waits for the
    // engine to take it.
    ASSERT_TRUE(engine.WaitUntilBlocking(SIGTERM, 10s)) << "the engine never got ready";
    engine.Signal(SIGTERM);
    EXPECT_EQ(engine.WaitForExit(1s), 0);
  }
}

}  // namespace
}  // namespace telvar
