// telvarhistview's command-line form: the options, and the program as a real
// process that writes a report without a display server.
#include "history/history_command_line.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "history/tests/history_rows.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace telvar::history {
namespace {

using Kind = THistoryCommand::Kind;

// Reads the whole file as bytes; a file that cannot be opened gives the empty string.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HistoryCommandLine, OptionsAndTheirMistakes) {
  const std::vector<std::string> period{"--from", "2024-03-01", "--to", "2024-03-02", "--report", "r.htm"};
  // Puts the valid period and report options first, so each case below changes only the options it
  // adds.
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), period.begin(), period.end());
    return more;
  };
  struct Case {
    std::vector<std::string> arguments;
    Kind kind;
    std::string error_part;
  };
  // Cases with an empty error_part always match, since find("") returns 0; only the error cases
  // check the text of the error.
  const Case cases[] = {
      {{}, Kind::kWindow, ""},
      {{"-platform", "offscreen"}, Kind::kWindow, ""},  // Qt's own
      {{"--help"}, Kind::kHelp, ""},
      {period, Kind::kReport, ""},
      {with({"--types", ""}), Kind::kReport, ""},
      {{"--from", "2024-03-01", "--to", "2024-03-02"}, Kind::kUsageError, "--report FILE is needed"},
      {{"--report", "r.htm", "--to", "2024-03-02"}, Kind::kUsageError, "--from and --to are needed"},
      {with({"--types", "1,4"}), Kind::kUsageError, "--types takes numbers 1 to 3"},
      {with({"--types", "1,"}), Kind::kUsageError, "--types"},
      {with({"--categories", "0"}), Kind::kUsageError, "--categories takes numbers 1 to 4"},
      {with({"--group-by", "12"}), Kind::kUsageError, "--group-by takes a column number 0 to 11"},
      {with({"--order-by", "-1"}), Kind::kUsageError, "--order-by"},
      {with({"--order-by"}), Kind::kUsageError, "--order-by needs a value"},
      {with({"--colour", "red"}), Kind::kUsageError, "unknown option --colour"},
  };
  for (const Case& c : cases) {
    const THistoryCommand command = ParseHistoryCommandLine(c.arguments);
    EXPECT_EQ(command.kind, c.kind) << ::testing::PrintToString(c.arguments);
    // Only checks that the expected part appears somewhere in the error, not the whole message.
    EXPECT_NE(command.error.find(c.error_part), std::string::npos) << command.error;
  }

  const THistoryCommand chosen = ParseHistoryCommandLine(
      with({"--types", "3,1", "--categories", "4", "--group-by", "3", "--order-by", "11"}));
  // The types "3,1" give the same bits as "1,3"; in the expected value, the order-by number 11
  // comes before the group-by number 3.
  EXPECT_EQ(chosen.choices, (THistoryChoices{11, 3, kTypeError | kTypeHint, kCategoryManagement}));
  EXPECT_EQ(chosen.from, "2024-03-01");
  EXPECT_EQ(chosen.report_file, "r.htm");
  // With no choice options, the parsed choices equal a default-constructed THistoryChoices.
  EXPECT_EQ(ParseHistoryCommandLine(period).choices, THistoryChoices{});  // the window's defaults
}

// The program as cron runs it: no display server, no Qt platform named.
class HistoryViewProcess : public ::testing::Test {
 protected:
  struct Outcome {
    std::optional<int> exit;
    std::string err;
  };
  // Run points TELVAR_HOME at this folder; the INI's DataSource names the same SQLite file that
  // Connection gives.
  void SetUp() override {
    std::filesystem::create_directory(home_.path() / "database");
    std::ofstream(home_.path() / "machine.ini")
        << "[Software\\QARN\\qarnTelvar]\nDataSource=Provider=SQLite;Data Source="
        << (home_.path() / "database" / "history.db").string() << ";\n";
  }
  // The same string as in machine.ini, so rows written here are the rows the program reads.
  std::string Connection() const {
    return "Provider=SQLite;Data Source=" + (home_.path() / "database" / "history.db").string() + ";";
  }
  Outcome Run(const std::vector<std::string>& arguments) {
    const auto err = home_.path() / "stderr";
    // DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are set empty, so the child has no display to
    // reach; its stdout and stderr go to files in the home folder.
    telvar::testing::ChildProcess program(TELVARHISTVIEW_PATH, arguments,
                                          {{"TELVAR_HOME", home_.path().string()},
                                           {"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", ""},
                                           {"QT_QPA_PLATFORM", ""}},
                                          {home_.path() / "stdout", err});
    // The exit code is what WaitForExit gives within 60 seconds; stderr is read after the process
    // has ended.
    Outcome outcome{program.WaitForExit(std::chrono::seconds(60)), {}};
    outcome.err = ReadFile(err);
    return outcome;
  }
  telvar::testing::TempDir home_;
};

TEST_F(HistoryViewProcess, WritesTheReportWithoutADisplay) {
  const TDateTime march1 = EncodeDate(2024, 3, 1);
  testing::WriteHistoryRows(
      Connection(), {testing::HistoryRecord(march1 + EncodeTime(9, 0, 0), 41, 3, 4, 0, "L2", "Nightly backup done"),
                     testing::HistoryRecord(march1 + EncodeTime(10, 0, 0), 42, 1, 1, 0, "L2", "Pump stopped")});
  const auto report = home_.path() / "history.htm";
  // Swapped period, hints of the management only.
  Outcome outcome = Run({"--from", "2024-03-03 00:00:00", "--to", "2024-03-01", "--types", "3", "--categories",
                         "4", "--report", report.string()});
  // An exit code other than 0 fails here and prints the child's stderr.
  ASSERT_EQ(outcome.exit, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const std::string html = ReadFile(report);
  // The brackets check that the text fills a cell of its own, escaped as it is.
  EXPECT_NE(html.find(">Nightly backup done<"), std::string::npos);
  EXPECT_EQ(html.find("Pump stopped"), std::string::npos);
  // Both ends are at midnight and two days apart, so the footer shows two bare dates, start first
  // after the swap.
  EXPECT_NE(html.find("Message History (1-Mar-2024 to 3-Mar-2024)"), std::string::npos);
  // FileUrl percent-encodes other bytes, so this prefix only matches when the program's folder
  // holds letters, digits and "/-._~" alone.
  const std::string stylesheet = "href=\"file:" + std::filesystem::path(TELVARHISTVIEW_PATH).parent_path().string();
  EXPECT_NE(html.find(stylesheet + "/telvarhistview.css\""), std::string::npos);
}

TEST_F(HistoryViewProcess, BadPeriodsAndUnreachableDatabasesFailWithOneLine) {
  const auto report = home_.path() / "history.htm";
  struct Case {
    std::vector<std::string> arguments;
    int exit;
    std::string error_part;
  };
  // Exit 1 for a period that cannot be used, 2 for a misused option.
  const Case cases[] = {
      {{"--from", "2024-03-01 25:00:00", "--to", "2024-03-02", "--report", report.string()}, 1, "not a date"},
      {{"--from", "2024-03-01 08:00:00", "--to", "2024-03-01 08:00:00", "--report", report.string()}, 1,
       "the period is empty"},
      {{"--from", "2024-03-01", "--to", "2024-03-02", "--group-by", "x", "--report", report.string()}, 2,
       "--group-by"},
  };
  for (const Case& c : cases) {
    Outcome outcome = Run(c.arguments);
    EXPECT_EQ(outcome.exit, c.exit) << outcome.err;
    EXPECT_NE(outcome.err.find(c.error_part), std::string::npos) << outcome.err;
    // Exactly one newline means each failure is reported in one line.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  }
  // No case got far enough to create the report file.
  EXPECT_FALSE(std::filesystem::exists(report));

  // A database folder that is gone: the layer's error, in one line.
  std::filesystem::remove_all(home_.path() / "database");
  // With the database folder gone, opening fails before any report is written.
  Outcome outcome = Run({"--from", "2024-03-01", "--to", "2024-03-02", "--report", report.string()});
  EXPECT_EQ(outcome.exit, 1);
  EXPECT_NE(outcome.err.find("Failed to open database"), std::string::npos) << outcome.err;
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(report));
}

TEST_F(HistoryViewProcess, HelpExplainsTheReportForm) {
  Outcome outcome = Run({"--help"});
  EXPECT_EQ(outcome.exit, 0);
  // The help text is on stdout, so it is read from the redirected file.
  const std::string help = ReadFile(home_.path() / "stdout");
  EXPECT_NE(help.find("--report FILE"), std::string::npos);
  EXPECT_NE(help.find("without a display server"), std::string::npos);
}

}  // namespace
}  // namespace telvar::history
