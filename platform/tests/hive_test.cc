/*
 * Checks IniFileHive, a store of named values in sections kept in an INI file, against real files
 * in a fresh temporary directory per test. The tests cover missing entries, letter case in names,
 * byte-exact values, several instances on one file, refused line breaks, kept file mode and owner,
 * links planted beside the file, hand-written input and concurrent writers.
 */
#include "platform/hive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace telvar::platform {
namespace {

TEST(IniFileHive, MissingFileSectionOrValueReadsAsMissing) {
  testing::TempDir dir;
  IniFileHive hive(dir.path() / "machine.ini");
  EXPECT_FALSE(hive.Read(kTelvarSection, "DataSource"));
  EXPECT_FALSE(hive.SectionExists(kTelvarSection));
  // Creating the file and the section by writing one value still leaves other values missing.
  ASSERT_TRUE(hive.Write(kTelvarSection, "TCPPort", "4321"));
  EXPECT_FALSE(hive.Read(kTelvarSection, "DataSource"));
  EXPECT_FALSE(hive.Read("Other", "TCPPort"));
}

TEST(IniFileHive, NamesCompareWithoutCaseAndValuesKeepTheirBytes) {
  testing::TempDir dir;
  IniFileHive hive(dir.path() / "machine.ini");
  // The value holds non-ASCII bytes, an equals sign, a semicolon and a trailing space, none of
  // which may be altered or trimmed.
  std::string scrambled = "\x9B pass=word;\xff ";
  ASSERT_TRUE(hive.Write(kTelvarSection, "Password", scrambled));
  // The section is named in another letter case and the key in capitals, yet the exact bytes come
  // back.
  EXPECT_EQ(hive.Read("software\\qarn\\QARNTELVAR", "PASSWORD"), scrambled);
  // Writing the name in lower case replaces the existing entry instead of adding a second one, and
  // the first spelling 'Password' is kept.
  ASSERT_TRUE(hive.Write(kTelvarSection, "password", "2"));
  EXPECT_EQ(hive.ValueNames(kTelvarSection), std::vector<std::string>{"Password"});
  EXPECT_EQ(hive.ReadInteger(kTelvarSection, "Password"), 2);
}

TEST(IniFileHive, ChangesReachAnotherHiveOnTheSameFile) {
  testing::TempDir dir;
  IniFileHive writer(dir.path() / "machine.ini");
  // Two instances on one file: each read sees the other's latest write, 17 and then 18, so neither
  // serves a stale copy.
  IniFileHive reader(dir.path() / "machine.ini");
  ASSERT_TRUE(writer.WriteInteger(kTelvarSection, "LastSequenceNumber", 17));
  EXPECT_EQ(reader.ReadInteger(kTelvarSection, "LastSequenceNumber"), 17);
  ASSERT_TRUE(writer.WriteInteger(kTelvarSection, "LastSequenceNumber", 18));
  EXPECT_EQ(reader.ReadInteger(kTelvarSection, "LastSequenceNumber"), 18);
  // A removal by the lower-case name through the reader is seen by the writer too.
  ASSERT_TRUE(reader.Remove(kTelvarSection, "lastsequencenumber"));
  EXPECT_FALSE(writer.Read(kTelvarSection, "LastSequenceNumber"));
}

TEST(IniFileHive, RefusesLineBreaksAndKeepsTheOldValue) {
  testing::TempDir dir;
  IniFileHive hive(dir.path() / "machine.ini");
  ASSERT_TRUE(hive.Write(kTelvarSection, "User", "alice"));
  // A stored line break would let the value start a new section line such as [Evil]. The write
  // fails, sets LastError and leaves 'alice'.
  EXPECT_FALSE(hive.Write(kTelvarSection, "User", "bob\n[Evil]"));
  EXPECT_FALSE(hive.LastError().empty());
  EXPECT_EQ(hive.Read(kTelvarSection, "User"), "alice");
  EXPECT_FALSE(hive.SectionExists("Evil"));
}

TEST(IniFileHive, AWriteKeepsTheFilesModeAndOwner) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "machine.ini";
  auto mode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st;
  };
  IniFileHive hive(file);
  ASSERT_TRUE(hive.Write(kTelvarSection, "ConfigSecretKey", "00ff"));
  EXPECT_EQ(mode().st_mode & 07777, 0600u) << "a new hive is for its owner alone";

  // An administrator opened it to a group; a write does not change that.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  // Only root may give a file to another user, so the ownership part runs only as root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }
  // This write must carry over the hand-set 0640 mode, and under root the other owner, instead of
  // the defaults of a new file.
  ASSERT_TRUE(hive.WriteInteger(kTelvarSection, "LastSequenceNumber", 5));
  struct stat after = mode();
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (::geteuid() == 0) {
    EXPECT_EQ(after.st_uid, 65534u) << "root's write leaves the file with its owner";
  }
  EXPECT_EQ(hive.ReadInteger(kTelvarSection, "LastSequenceNumber"), 5);
}

TEST(IniFileHive, LinksPlantedAtTheTemporaryAndLockNamesAreNeverFollowed) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "machine.ini";
  const std::filesystem::path victim = dir.path() / "victim";
  std::ofstream(victim) << "keep me\n";
  auto content = [](const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  // A link (or a file left by a crash) at the temporary name: the write
  // goes to a file of its own, and the hive is a file, not the link.
  std::filesystem::create_symlink(victim, file.string() + ".tmp");
  IniFileHive hive(file);
  ASSERT_TRUE(hive.Write(kTelvarSection, "ConfigSecretKey", "00ff")) << hive.LastError();
  EXPECT_EQ(content(victim), "keep me\n");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(hive.Read(kTelvarSection, "ConfigSecretKey"), "00ff");
  // symlink_status looks at the link itself, so even a dangling link left at the temporary name
  // would count as existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file.string() + ".tmp")));

  // A link at the lock's name: the write fails and nothing is created
  // through it.
  const std::filesystem::path lock = file.string() + ".lock";
  // The first write may have left a lock file. It is removed because create_symlink fails on an
  // existing path.
  std::filesystem::remove(lock);
  const std::filesystem::path absent = dir.path() / "absent";
  // The link points at a path that does not exist, so following it on open would create that file;
  // the last check proves nothing was.
  std::filesystem::create_symlink(absent, lock);
  EXPECT_FALSE(hive.Write(kTelvarSection, "LastSequenceNumber", "5"));
  EXPECT_NE(hive.LastError().find("Cannot lock"), std::string::npos) << hive.LastError();
  EXPECT_FALSE(std::filesystem::exists(absent));
}

TEST(IniFileHive, ReadsHandWrittenFiles) {
  testing::TempDir dir;
  {
    std::ofstream out(dir.path() / "machine.ini");
    // The text mixes CRLF and LF endings, a ';' comment line, spaces around a key and its '=', a
    // value that itself holds '=' and ';', and a second section.
    out << "; comment\r\n[Software\\QARN\\qarnTelvar]\r\n  TCPPort = 4400\r\nDataSource=Provider=SQLite;Data Source=/x.db;\r\n"
           "[Drives]\nC=/\n";
  }
  IniFileHive hive(dir.path() / "machine.ini");
  // Spaces around name and value are dropped, so '  TCPPort = 4400' reads as 4400.
  EXPECT_EQ(hive.ReadInteger(kTelvarSection, "TCPPort"), 4400);
  // Only the first '=' splits name from value; the rest, trailing ';' included, stays in the
  // value.
  EXPECT_EQ(hive.Read(kTelvarSection, "DataSource"), "Provider=SQLite;Data Source=/x.db;");
  EXPECT_EQ(hive.Read("drives", "c"), "/");
}

TEST(IniFileHive, ConcurrentWritersLoseNothing) {
  testing::TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      IniFileHive hive(dir.path() / "machine.ini");  // one per thread: locking across instances
      for (int i = 0; i < 25; ++i) {
        // Names are distinct per thread and index, giving 4 × 25 = 100. An update lost between
        // instances would show as fewer names. ASSERT_TRUE here leaves only the lambda.
        ASSERT_TRUE(hive.WriteInteger("S", "V" + std::to_string(t) + "_" + std::to_string(i), i));
      }
    });
  }
  for (auto& t : threads) t.join();
  IniFileHive hive(dir.path() / "machine.ini");
  EXPECT_EQ(hive.ValueNames("S").size(), 100u);
}

}  // namespace
}  // namespace telvar::platform
