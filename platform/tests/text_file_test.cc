/*
 * Checks the whole-file helpers in a temporary folder. Reads must tell a missing file from a
 * failed one. Atomic replacement must keep or set the permission bits and leave no temporary file
 * behind. A planted symbolic link is replaced without touching its target, and the
 * create-if-missing calls never alter what is already there.
 */
#include "platform/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace telvar::platform {
namespace {

// Reads a file that must exist, failing the test otherwise, and returns its bytes.
std::string Read(const std::filesystem::path& file) {
  std::string text, error;
  EXPECT_EQ(ReadTextFile(file, text, error), FileRead::kRead) << error;
  return text;
}

TEST(TextFile, ReplacesInOnePieceAndKeepsPermissions) {
  testing::TempDir dir;
  const auto file = dir.path() / "schedule.ini";
  std::string text, error;
  EXPECT_EQ(ReadTextFile(file, text, error), FileRead::kMissing);

  // The explicit length 14 keeps the embedded zero byte: 5 for the header line, 5 for the key,
  // then the 0xff byte, the zero byte, x and the newline.
  const std::string bytes("[A]\r\nName=\xff\0x\n", 14);
  ASSERT_TRUE(WriteTextFileAtomically(file, bytes, error)) << error;
  ASSERT_EQ(ReadTextFile(file, text, error), FileRead::kRead);
  EXPECT_EQ(text, bytes);

  // With 0600 set by hand, the following replacement must keep it rather than use the default mode
  // for new files.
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
  // A folder opens but cannot be read as a file, so this is kFailed with a reason, not kMissing.
  EXPECT_EQ(ReadTextFile(dir.path(), text, error), FileRead::kFailed);  // a folder
  EXPECT_FALSE(error.empty());
}

TEST(ReplaceFileContents, ReplacesFileAndLinkButNeverWritesThroughTheLink) {
  testing::TempDir dir;
  const auto file = dir.path() / "report.htm";
  std::string error;
  ASSERT_TRUE(ReplaceFileContents(file, "first", 0600, error)) << error;
  // ReplaceFileContents applies the given mode even over an existing file, so 0600 becomes 0640.
  ASSERT_TRUE(ReplaceFileContents(file, "second", 0640, error)) << error;
  EXPECT_EQ(Read(file), "second");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // A link planted at the name is replaced; the file it points to keeps its content.
  const auto victim = dir.path() / "victim";
  std::ofstream(victim) << "keep";
  std::filesystem::remove(file);
  std::filesystem::create_symlink(victim, file);
  ASSERT_TRUE(ReplaceFileContents(file, "report", 0600, error)) << error;
  EXPECT_EQ(Read(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(Read(file), "report");
  // The two entries are the victim and the replaced report.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no temporary file left";
}

TEST(CreateIfMissing, NewFilesAndFoldersGetTheirModeAndNothingThereIsTouched) {
  testing::TempDir dir;
  auto mode_of = [](const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  const mode_t old_umask = ::umask(0);  // the requested mode, whatever the umask
  std::string error;
  const auto folder = dir.path() / "home" / "database";
  ASSERT_TRUE(CreateFolderIfMissing(folder, 0750, error)) << error;
  EXPECT_EQ(mode_of(folder), 0750u);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  ASSERT_TRUE(CreateFolderIfMissing(folder, 0750, error)) << error;
  EXPECT_EQ(mode_of(folder), 0700u) << "an administrator's mode stays";

  const auto file = folder / "qarnTelvar.db";
  ASSERT_TRUE(CreateFileIfMissing(file, 0640, error)) << error;
  EXPECT_EQ(mode_of(file), 0640u);
  std::ofstream(file) << "data";
  ASSERT_TRUE(CreateFileIfMissing(file, 0640, error)) << error;
  EXPECT_EQ(Read(file), "data");

  const auto link = folder / "link.db";
  std::filesystem::create_symlink(folder / "nowhere", link);
  // A dangling link at the name counts as something there: the call succeeds without creating the
  // file it points to.
  ASSERT_TRUE(CreateFileIfMissing(link, 0640, error)) << error;
  EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
  ::umask(old_umask);
}

TEST(ReplaceFileContents, MissingFolderFailsWithItsReason) {
  testing::TempDir dir;
  std::string error;
  EXPECT_FALSE(ReplaceFileContents(dir.path() / "no" / "such.htm", "x", 0600, error));
  // The message names the requested path and ends with the system's reason for the missing folder.
  EXPECT_NE(error.find("no/such.htm"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace telvar::platform
