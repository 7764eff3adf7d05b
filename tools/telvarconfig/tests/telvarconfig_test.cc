// telvarconfig as administrators run it: a real process on real databases.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/database/config_file.h"
#include "testing/postgres/postgres_server.h"
#include "testing/temp_dir.h"

namespace telvar {
namespace {

using ::testing::HasSubstr;

struct Outcome {
  int exit = -1;
  std::string out, err;
};

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class TelvarConfig : public ::testing::Test {
 protected:
  Outcome Run(std::vector<std::string> args) {
    // The binary path goes in as argv[0]; argv holds pointers into these strings, so it is built
    // only after the insert and args must not change until execv.
    args.insert(args.begin(), TELVARCONFIG_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Both capture files live in the temp directory and are truncated by every call, so an Outcome
    // only reflects the latest run.
    const auto out = dir_.path() / "stdout", err = dir_.path() / "stderr";
    pid_t pid = ::fork();
    // Child: stdout and stderr go to the capture files and stdin reads /dev/null, so the tool
    // never waits on input; 127 marks a failed execv.
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int n = ::open("/dev/null", O_RDONLY);
      ::dup2(o, 1), ::dup2(e, 2), ::dup2(n, 0);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Files are read only after waitpid, when the child has finished writing; a run killed by a
    // signal reports exit -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
  }
  std::string Sqlite(const char* name) {
    // Each distinct name is a separate SQLite file inside the test's temp directory.
    return "Provider=SQLite;Data Source=" + (dir_.path() / name).string() + ";";
  }
  std::string Postgres() {
    auto& server = testing::SharedPostgresServer();
    // Each call creates a fresh database on the shared server, so tests never see each other's
    // data.
    return server.ConnectionString(server.CreateDatabase());
  }
  testing::TempDir dir_;
};

// Exercises a comment line, non-ASCII bytes, escaped leading and trailing whitespace, a blob with
// an escaped backslash and an empty line, raw bytes and a line beginning with "+".
const char* kConfiguration =
    "# site configuration\n"
    "value DrvCnt 2\n"
    "value D1.Name Modem caf\xC3\xA9\n"
    "value D2.Name \\x20padded\\x09\n"
    "blob D1.Props\n"
    "| <properties driver=\"qx_sms\">\n"
    "|   <pin>\\\\1234</pin>\n"
    "|\n"
    "| </properties>\n"
    "end\n"
    "blob Sched.S1\n"
    "| binary \\x00\\xFF\\x0A\n"
    "+ no line ending\n"
    "end\n";

TEST_F(TelvarConfig, RoundTripsBetweenSqliteAndPostgresUnchanged) {
  const auto file = dir_.path() / "site.conf";
  WriteFile(file, kConfiguration);
  const std::string sqlite = Sqlite("a.db"), postgres = Postgres();
  Outcome r = Run({"--connection", sqlite, "import", file.string()});
  ASSERT_EQ(r.exit, 0) << r.err;
  r = Run({"--connection", sqlite, "export", (dir_.path() / "from-sqlite.conf").string()});
  ASSERT_EQ(r.exit, 0) << r.err;
  r = Run({"--connection", postgres, "import", (dir_.path() / "from-sqlite.conf").string()});
  ASSERT_EQ(r.exit, 0) << r.err;
  // With no file argument, export writes to standard output.
  r = Run({"--connection", postgres, "export"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::string from_sqlite = ReadFile(dir_.path() / "from-sqlite.conf");
  EXPECT_EQ(r.out, from_sqlite);
  // The tool's output must equal the library's own parse-then-format of the input, so the round
  // trip is checked against the normalised form.
  EXPECT_EQ(from_sqlite, FormatConfigurationText(ParseConfigurationText(kConfiguration)));

  // And the programs read what was imported.
  TDatabaseParams db(postgres, "", "");
  ASSERT_EQ(db.LoadProperties(), kResultDone) << db.GetLastError();
  std::vector<std::string> lines;
  db.GetBlob("D1.Props", lines);
  // Blob lines come back without the "| " prefix and with the doubled backslash reduced to one.
  EXPECT_EQ(lines, (std::vector<std::string>{"<properties driver=\"qx_sms\">", "  <pin>\\1234</pin>", "",
                                             "</properties>"}));
}

TEST_F(TelvarConfig, AMalformedImportNamesTheLineAndChangesNothing) {
  const std::string sqlite = Sqlite("b.db");
  WriteFile(dir_.path() / "good.conf", "value A 1\n");
  ASSERT_EQ(Run({"--connection", sqlite, "import", (dir_.path() / "good.conf").string()}).exit, 0);
  WriteFile(dir_.path() / "bad.conf", "value A 2\nvalue B 3\nblob S\n| x\nvalue C 4\nend\n");
  Outcome r = Run({"--connection", sqlite, "import", (dir_.path() / "bad.conf").string()});
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.err, HasSubstr("bad.conf: line 5: a blob line"));
  // The error is exactly one line.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  // Neither A=2 nor B from the bad file was stored: the import is all or nothing.
  EXPECT_EQ(Run({"--connection", sqlite, "export"}).out, "# qarnTelvar configuration\nvalue A 1\n");

  r = Run({"--connection", sqlite, "import", (dir_.path() / "missing.conf").string()});
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot read"));
}

TEST_F(TelvarConfig, SingleValuesThroughTheMachineHive) {
  // An empty machine.ini: the default database in the home's database folder.
  const std::string home = dir_.path().string();
  // The get below finds the key under a lowercase, space-free spelling, and the value comes back
  // trimmed of its spaces.
  EXPECT_EQ(Run({"--home", home, "set", "Drv Cnt", " 3 "}).exit, 0);
  Outcome r = Run({"--home", home, "get", "drvcnt"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "3\n");
  EXPECT_EQ(Run({"--home", home, "set", "R1.Name", "Pager"}).exit, 0);
  EXPECT_EQ(Run({"--home", home, "list", "R"}).out, "R1.Name=Pager\n");
  // Setting an empty value makes a later get exit 3 with no output.
  EXPECT_EQ(Run({"--home", home, "set", "R1.Name", ""}).exit, 0);
  r = Run({"--home", home, "get", "R1.Name"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_EQ(r.out, "");
  // A 64-character key is one over the 63-character limit.
  r = Run({"--home", home, "set", std::string(64, 'k'), "1"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.err, HasSubstr("longer than 63 characters"));
  // Without a machine.ini the default database is created under the home's database folder.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "database" / "qarnTelvar.db"));

  // A database that cannot be opened is one line on standard error.
  WriteFile(dir_.path() / "machine.ini", "[Software\\QARN\\qarnTelvar]\nDataSource=Provider=MSDASQL;DSN=x\n");
  r = Run({"--home", home, "get", "DrvCnt"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.err, HasSubstr("ODBC drivers are not supported anymore"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

TEST_F(TelvarConfig, UsageAndHelp) {
  Outcome r = Run({"--help"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_THAT(r.out, HasSubstr("Examples:"));
  // No arguments, an unknown command, get without a key and an unknown option all exit 2 and point
  // to --help.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"frobnicate"}, {"get"}, {"--bogus", "list"}}) {
    r = Run(args);
    EXPECT_EQ(r.exit, 2) << ::testing::PrintToString(args);
    EXPECT_THAT(r.err, HasSubstr("--help"));
  }
}

}  // namespace
}  // namespace telvar
