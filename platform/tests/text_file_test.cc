#include "platform/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace telvar::platform {
namespace {

TEST(TextFile, ReplacesInOnePieceAndKeepsPermissions) {
  testing::TempDir dir;
  const auto file = dir.path() / "schedule.ini";
  std::string text, error;
  EXPECT_EQ(ReadTextFile(file, text, error), FileRead::kMissing);

  const std::string bytes("[A]\r\nName=\xff\0x\n", 14);
  ASSERT_TRUE(WriteTextFileAtomically(file, bytes, error)) << error;
  ASSERT_EQ(ReadTextFile(file, text, error), FileRead::kRead);
  EXPECT_EQ(text, bytes);

  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(WriteTextFileAtomically(file, "[B]\n", error)) << error;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(ReadTextFile(file, text, error), FileRead::kRead);
  EXPECT_EQ(text, "[B]\n");
  // Nothing left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(TextFile, FailuresSayWhyAndChangeNothing) {
  testing::TempDir dir;
  std::string text, error;
  EXPECT_FALSE(WriteTextFileAtomically(dir.path() / "no-such-folder" / "x.ini", "x", error));
  EXPECT_NE(error.find("no-such-folder"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(ReadTextFile(dir.path(), text, error), FileRead::kFailed);  // a folder
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace telvar::platform
