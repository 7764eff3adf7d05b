/*
 * Builds a fake process table in a temporary directory and checks the program names
 * RunningProgramNames derives from it.
 */
#include "platform/process_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace telvar::platform {
namespace {

using ::testing::UnorderedElementsAre;

TEST(ProcessListTest, NamesComeFromTheExecutableOrElseTheCommandName) {
  testing::TempDir proc;
  auto process = [&](const char* pid) {
    std::filesystem::create_directories(proc.path() / pid);
    return proc.path() / pid;
  };
  std::filesystem::create_symlink("/opt/tools/Notepad.exe", process("12") / "exe");
  std::filesystem::create_symlink("/usr/sbin/backupd (deleted)", process("13") / "exe");  // replaced by an update
  std::ofstream(process("14") / "comm") << "kworker/0:1\n";  // no readable exe link
  std::ofstream(process("15") / "comm") << "wine.app.exe\n";
  process("16");                                                  // ended while read: nothing left
  std::filesystem::create_symlink("/usr/bin/ignored", process("self") / "exe");  // not a process id
  std::filesystem::create_symlink("/usr/bin/.hidden", process("17") / "exe");

  // The exe link's base name is used without '.exe' or ' (deleted)'; failing that, the comm text
  // without its newline and '.exe'. Directory 16 has neither file and 'self' is not numeric, so
  // both are skipped. '.hidden' stays whole.
  EXPECT_THAT(RunningProgramNames(proc.path()),
              UnorderedElementsAre("Notepad", "backupd", "kworker/0:1", "wine.app", ".hidden"));
  // A missing root gives an empty list, not an error.
  EXPECT_TRUE(RunningProgramNames(proc.path() / "missing").empty());
}

}  // namespace
}  // namespace telvar::platform
