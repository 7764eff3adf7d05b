/*
 * Checks facts the process reads about itself and the wait for quit signals.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/quit_signals.h"

namespace telvar::platform {
namespace {

TEST(Process, ReadsFactsAboutItself) {
  auto resident = ResidentBytes();
  ASSERT_TRUE(resident.has_value());
  EXPECT_GT(*resident, 0u);
  EXPECT_EQ(ShortHostName().find('.'), std::string::npos);
  EXPECT_EQ(IsElevated(), ::geteuid() == 0);
  EXPECT_EQ(CurrentProcessId(), ::getpid());
}

TEST(QuitSignals, TakesAPendingSignalAndTimesOutOtherwise) {
  QuitSignals signals;
  EXPECT_EQ(signals.Wait(std::chrono::milliseconds(1)), 0);
  ::kill(::getpid(), SIGTERM);
  // The self-sent SIGTERM stays pending for Wait instead of ending the test; the earlier 1 ms
  // wait, with nothing pending, returned 0.
  EXPECT_EQ(signals.Wait(std::chrono::milliseconds(5000)), SIGTERM);
}

}  // namespace
}  // namespace telvar::platform
