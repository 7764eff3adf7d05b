// The history report on real databases (a SQLite file and a PostgreSQL
// server), filled with rows the way the engine's store writes them.
#include "history/history_report.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/database/tests/backend_fixture.h"
#include "history/tests/history_rows.h"
#include "platform/hive.h"

namespace telvar::history {
namespace {

using testing::HistoryRecord;
using testing::WriteHistoryRows;

// TDateTime counts whole days as units of 1, so kMarch2 + 1 and kMarch2 + 2 further down bound the
// day after kMarch2.
const TDateTime kMarch1 = EncodeDate(2024, 3, 1);
const TDateTime kMarch2 = EncodeDate(2024, 3, 2);
// The report selects MsgTime>=start and MsgTime<end, so a row stamped exactly at kMarch2 falls
// outside this period.
const THistoryPeriod kMarch1Day{kMarch1, kMarch2};
// The path holds a space, which the report's stylesheet link must show as %20.
const std::filesystem::path kStylesheet = "/opt/qarn telvar/telvarhistview.css";

// A moment on the test day: the day's date plus the time of day from EncodeTime.
TDateTime At(int hour, int minute, int second = 0) { return kMarch1 + EncodeTime(hour, minute, second); }

// Reads raw bytes so that the report's CRLF line ends reach the checks unchanged.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One <td> of a data row: its class attribute and its inner text, still HTML-escaped as the report
// wrote it.
struct Cell {
  std::string css_class, text;
};

// The cells of the data rows of a report (the rows that start with "<tr>" and a line break).
std::vector<std::vector<Cell>> DataRows(const std::string& report) {
  std::vector<std::vector<Cell>> rows;
  // Only data rows put a line break straight after <tr>; the header and footer rows start with
  // <tr><td and are skipped.
  for (std::size_t row = report.find("<tr>\r\n"); row != std::string::npos; row = report.find("<tr>\r\n", row + 1)) {
    // Bounds the cell search to this row, since a cell found past row_end belongs to the next row.
    const std::size_t row_end = report.find("</tr>", row);
    std::vector<Cell>& cells = rows.emplace_back();
    // The loop also ends on npos, which is larger than any row_end.
    for (std::size_t at = report.find("<td class=\"", row); at < row_end; at = report.find("<td class=\"", at + 1)) {
      // 11 is the length of <td class=" so class_begin is the first letter of the class name.
      const std::size_t class_begin = at + 11, class_end = report.find('"', class_begin);
      // The text runs from the '>' that closes the tag to the next </td>.
      const std::size_t text_begin = report.find('>', class_end) + 1, text_end = report.find("</td>", text_begin);
      cells.push_back({report.substr(class_begin, class_end - class_begin),
                       report.substr(text_begin, text_end - text_begin)});
    }
  }
  return rows;
}

// The sequence numbers of the data rows of a report, in order.
std::vector<std::string> RowNumbers(const std::string& report) {
  std::vector<std::string> numbers;
  // Column 1 is the sequence number and column 0 the group cell; at() throws on a row with fewer
  // than two cells.
  for (const auto& cells : DataRows(report)) numbers.push_back(cells.at(1).text);
  return numbers;
}

// Each TEST_P runs once per backend through TELVAR_BOTH_BACKENDS below; the base fixture supplies
// connection strings and dir_.
class HistoryReport : public telvar::testing::BackendTest {
 protected:
  // A database with `records` in its history table, open.
  TDatabaseParams& Database(const std::vector<TTelvarMessage>& records) {
    const std::string connection = FreshConnectionString();
    // The rows go through the engine's store before the database is opened here, so the report
    // reads what the store committed.
    WriteHistoryRows(connection, records);
    // Kept in the fixture so the returned reference lives to the end of the test; a second call
    // replaces it and leaves earlier references dangling.
    database_ = std::make_unique<TDatabaseParams>(connection, "", "");
    // EXPECT rather than ASSERT: a failed open is recorded with the layer's error and the caller
    // still goes on.
    EXPECT_TRUE(database_->OpenDatabase()) << database_->GetLastError();
    return *database_;
  }
  std::string Report(const std::vector<TTelvarMessage>& records, const THistoryChoices& choices = {},
                     const THistoryPeriod& period = kMarch1Day) {
    return WriteHistoryReport(Database(records), choices, period, kStylesheet);
  }

  std::unique_ptr<TDatabaseParams> database_;
};

// Message 5 raised at 08:00 and dispatched to a phone; message 6 at 09:30 from
// the local monitor. Grouped by event time: message 5's two rows share a group.
TEST_P(HistoryReport, WritesEveryPieceInOrderWithRepeatedCellsMarked) {
  // Status 21 with a recipient; MsgTime moves 20 seconds on while the event time stays at 08:00,
  // so this row's Timestamp and Event time differ.
  TTelvarMessage dispatched = HistoryRecord(At(8, 0), 5, 1, 1, 21, "L3/L1/L4", "Pressure high", "Duty phone");
  dispatched.msgtime = At(8, 0, 20);
  const std::string report = Report({
      HistoryRecord(At(8, 0), 5, 1, 1, 0, "L3/L1/L4", "Pressure high"),
      dispatched,
      HistoryRecord(At(9, 30, 15), 6, 2, 2, 34, "", "Disk C low", "", "Jo"),
  });
  // The whole page: CRLF after each structural line, &nbsp; for empty values, lastcol/lastfld on
  // the last column, and a footer spanning 13 columns (group, number and 11 others).
  const std::string expected =
      "<!DOCTYPE html SYSTEM \"about:legacy-compat\"><html>\r\n"
      "<head><title>QARN-Telvar - Message History</title>\r\n"
      "<meta HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=utf-8\"/>\r\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"file:/opt/qarn%20telvar/telvarhistview.css\">"
      "</head><body>\r\n"
      "<table cellspacing=\"0\">\r\n"
      "<tr><td class=\"groupcol\">Event time</td><td class=\"seqnbrcol\">Seq.#</td>"
      "<td class=\"col\">Timestamp</td><td class=\"col\">Type</td><td class=\"col\">Category</td>"
      "<td class=\"col\">Status</td><td class=\"col\">Recipient</td><td class=\"col\">Reviser</td>"
      "<td class=\"col\">Event text</td><td class=\"col\">Revise time</td><td class=\"col\">Monitor</td>"
      "<td class=\"col\">Root level</td><td class=\"lastcol\">Sub level(s)</td></tr>\r\n"
      "<tr>\r\n<td class=\"group\">01-Mar-24 08:00:00</td><td class=\"seqnbr\">5</td>"
      "<td class=\"fld\">01-Mar-24 08:00:00</td><td class=\"fld\">Error</td><td class=\"fld\">Operator</td>"
      "<td class=\"fld\">&nbsp;</td><td class=\"fld\">&nbsp;</td><td class=\"fld\">&nbsp;</td>"
      "<td class=\"fld\">Pressure high</td><td class=\"fld\">01-Mar-24 08:00:00</td><td class=\"fld\">L3</td>"
      "<td class=\"fld\">L1</td><td class=\"lastfld\">L4</td></tr>\r\n"
      "<tr>\r\n<td class=\"samegroup\">01-Mar-24 08:00:00</td><td class=\"sameseqnbr\">5</td>"
      "<td class=\"fld\">01-Mar-24 08:00:20</td><td class=\"fld\">Error</td><td class=\"fld\">Operator</td>"
      "<td class=\"fld\">Dispatched to</td><td class=\"fld\">Duty phone</td><td class=\"fld\">&nbsp;</td>"
      "<td class=\"fld\">Pressure high</td><td class=\"fld\">01-Mar-24 08:00:00</td><td class=\"fld\">L3</td>"
      "<td class=\"fld\">L1</td><td class=\"lastfld\">L4</td></tr>\r\n"
      "<tr>\r\n<td class=\"group\">01-Mar-24 09:30:15</td><td class=\"seqnbr\">6</td>"
      "<td class=\"fld\">01-Mar-24 09:30:15</td><td class=\"fld\">Warning</td><td class=\"fld\">Support</td>"
      "<td class=\"fld\">Solved by</td><td class=\"fld\">&nbsp;</td><td class=\"fld\">Jo</td>"
      "<td class=\"fld\">Disk C low</td><td class=\"fld\">01-Mar-24 09:30:15</td>"
      "<td class=\"fld\">Local Monitor</td><td class=\"fld\">&nbsp;</td><td class=\"lastfld\">&nbsp;</td></tr>\r\n"
      "<tr><td class=\"footer\" colspan=\"13\">QARN-Telvar - Message History (1-Mar-2024)</td></tr>\r\n"
      "</table>\r\n"
      "</body></html>\r\n";
  // A byte-for-byte comparison, so any change to markup, column order or line ends fails here.
  EXPECT_EQ(report, expected);
}

// Grouped by status, two messages: the group cell follows the status text
// and the sequence number cell follows the number, each on its own.
TEST_P(HistoryReport, GroupAndSequenceNumberRepeatsAreMarkedEachOnItsOwn) {
  THistoryChoices by_status;
  // 3 selects the Status column, as the header check at the end of this test shows.
  by_status.group_by = 3;
  // Traced: row 2 repeats status and number, row 3 repeats only the status (7 after 5), row 4
  // repeats only the number (Solved by after Dispatched to).
  const std::string report = Report(
      {
          HistoryRecord(At(8, 0), 5, 1, 1, 21, "L3", "a", "Phone A"),
          HistoryRecord(At(8, 1), 5, 1, 1, 21, "L3", "a", "Phone B"),
          HistoryRecord(At(8, 2), 7, 1, 1, 21, "L3", "b", "Phone A"),
          HistoryRecord(At(8, 3), 7, 1, 1, 34, "L3", "b", "", "Jo"),
      },
      by_status);
  std::vector<std::string> cells;
  for (const auto& row : DataRows(report)) {
    // ASSERT stops at the first row that lacks the group cell, the number cell and the 11 other
    // columns.
    ASSERT_EQ(row.size(), 13u);
    cells.push_back(row[0].css_class + " " + row[0].text + " / " + row[1].css_class);
  }
  EXPECT_EQ(cells, (std::vector<std::string>{"group Dispatched to / seqnbr", "samegroup Dispatched to / sameseqnbr",
                                             "samegroup Dispatched to / seqnbr", "group Solved by / sameseqnbr"}));
  // The grouped column moves to the front and drops out of the rest, so Category is followed
  // directly by Recipient.
  EXPECT_NE(report.find("<td class=\"groupcol\">Status</td><td class=\"seqnbrcol\">Seq.#</td>"
                        "<td class=\"col\">Timestamp</td><td class=\"col\">Type</td><td class=\"col\">Category</td>"
                        "<td class=\"col\">Recipient</td>"),
            std::string::npos);
}

// Which rows the boxes and the period select. The lists always hold 0, so
// row 9, with type and category 0 (which the engine never writes), is
// selected by every choice, the empty one (IN(0)) included.
TEST_P(HistoryReport, BoxesAndPeriodSelectTheRows) {
  // Row 1 sits at the very start of the period (kept: the start is inclusive) and row 8 at its end
  // (dropped: the end is exclusive), so 8 appears in no case.
  TDatabaseParams& database = Database({
      HistoryRecord(kMarch1, 1, 1, 1, 0, "L1", "error operator, at the start"),
      HistoryRecord(At(1, 0), 2, 2, 2, 0, "L1", "warning support"),
      HistoryRecord(At(2, 0), 3, 3, 3, 0, "L1", "hint R&D"),
      HistoryRecord(At(3, 0), 4, 1, 4, 0, "L1", "error management"),
      HistoryRecord(At(4, 0), 9, 0, 0, 0, "L1", "no type, no category"),
      HistoryRecord(kMarch2, 8, 1, 1, 0, "L1", "error operator, at the end"),
  });
  struct Case {
    unsigned types, categories;
    std::vector<std::string> numbers;
  };
  // First case traced: 1 is error/operator and 2 warning/support, while 3 is a hint and 4 is in
  // management, leaving 1, 2 and 9.
  const Case cases[] = {
      {kTypeError | kTypeWarning, kCategoryOperator | kCategorySupport, {"1", "2", "9"}},
      {kAllTypes, kAllCategories, {"1", "2", "3", "4", "9"}},
      {kTypeError, kCategoryManagement, {"4", "9"}},
      {kTypeHint, kCategoryOperator, {"9"}},
      {0, 0, {"9"}},
  };
  for (const Case& c : cases) {
    THistoryChoices choices;
    choices.group_by = 0;  // timestamp: the rows in time order
    choices.types = c.types;
    choices.categories = c.categories;
    const std::string report = WriteHistoryReport(database, choices, kMarch1Day, kStylesheet);
    EXPECT_EQ(RowNumbers(report), c.numbers) << "types " << c.types << ", categories " << c.categories;
    // Row 9 matches every choice, so no case falls back to the empty-report row.
    EXPECT_EQ(report.find("No messages available"), std::string::npos);
  }
  // Default choices and a period a day after the last row: no data rows, only the single
  // nomessages row.
  const std::string next_day = WriteHistoryReport(database, {}, {kMarch2 + 1, kMarch2 + 2}, kStylesheet);
  EXPECT_TRUE(RowNumbers(next_day).empty());
  EXPECT_NE(next_day.find("<tr><td class=\"nomessages\" colspan=\"13\">No messages available</td></tr>\r\n"),
            std::string::npos);
}

TEST_P(HistoryReport, TextsFromTheDatabaseAreEscaped) {
  THistoryChoices research;
  // R&D only, so the category name itself must come out escaped; the default types include type 1.
  research.categories = kCategoryRandD;
  const std::string report = Report({HistoryRecord(At(8, 0), 5, 1, 3, 0, "L3/<i>root",
                                                   "<script>alert(\"x\")</script> & <b>bold</b>", "A&B")},
                                    research);
  // No raw tag from the data may survive anywhere in the page.
  EXPECT_EQ(report.find("<script>"), std::string::npos);
  EXPECT_EQ(report.find("<b>"), std::string::npos);
  EXPECT_NE(report.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &lt;b&gt;bold&lt;/b&gt;"),
            std::string::npos);
  EXPECT_NE(report.find(">&lt;i&gt;root<"), std::string::npos);
  EXPECT_NE(report.find(">R&amp;D<"), std::string::npos);
}

// Rows not written by the engine: nulls and texts where numbers belong.
TEST_P(HistoryReport, RowsWithMissingOrOddValuesStillRender) {
  // An empty history table, then a row inserted by hand with only four columns set, leaving every
  // other column null.
  TDatabaseParams& database = Database({});
  auto insert = database.NewQuery();
  insert->SetSql(
      "INSERT INTO TelvarHistory (MsgSequenceNumber, MsgTime, MsgType, MsgCategory) "
      "VALUES (:MsgSequenceNumber, :MsgTime, 1, 1)");
  insert->SetInteger("MsgSequenceNumber", 12);
  insert->SetDateTime("MsgTime", At(10, 0));
  insert->ExecSql();
  TDatabaseParams::FreeQuery(insert);
  // The default choices select type 1 and category 1, so this row is shown.
  const std::string report = WriteHistoryReport(database, {}, kMarch1Day, kStylesheet);
  // Group (event time) null, status, recipient, reviser, revise time, root and sub-levels null.
  EXPECT_NE(report.find("<td class=\"group\">&nbsp;</td><td class=\"seqnbr\">12</td>"
                        "<td class=\"fld\">01-Mar-24 10:00:00</td><td class=\"fld\">Error</td>"
                        "<td class=\"fld\">Operator</td><td class=\"fld\">&nbsp;</td><td class=\"fld\">&nbsp;</td>"
                        "<td class=\"fld\">&nbsp;</td><td class=\"fld\">&nbsp;</td><td class=\"fld\">&nbsp;</td>"
                        "<td class=\"fld\">Local Monitor</td><td class=\"fld\">&nbsp;</td>"
                        "<td class=\"lastfld\">&nbsp;</td>"),
            std::string::npos)
      << report;
}

TEST_P(HistoryReport, ProducedFileReplacesTheOldOneAndFailuresSayWhy) {
  TDatabaseParams& database = Database({HistoryRecord(At(8, 0), 5, 1, 1, 0, "L3", "first")});
  const auto file = dir_.path() / "telvarhistview.htm";
  // An older file at the target shows that the report replaces it rather than failing or appending
  // to it.
  std::ofstream(file) << "old report";
  // nullopt means success; 0600 is the mode passed for the written file.
  EXPECT_EQ(ProduceHistoryReport(database, {}, kMarch1Day, kStylesheet, file, 0600), std::nullopt);
  EXPECT_NE(ReadFile(file).find(">first<"), std::string::npos);

  // The directory "no" does not exist, so the file cannot be created and the error text must name
  // the target path.
  const auto error = ProduceHistoryReport(database, {}, kMarch1Day, kStylesheet, dir_.path() / "no" / "r.htm", 0600);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("no/r.htm"), std::string::npos) << *error;
}

TELVAR_BOTH_BACKENDS(HistoryReport);

TEST(HistoryReportDatabase, UnreachableDatabaseGivesTheLayersErrorAndNoFile) {
  telvar::testing::TempDir dir;
  // Opening fails because the SQLite file would lie inside a directory that does not exist.
  TDatabaseParams database("Provider=SQLite;Data Source=" + (dir.path() / "missing" / "db.db").string() + ";", "",
                           "");
  const auto file = dir.path() / "report.htm";
  const auto error = ProduceHistoryReport(database, {}, kMarch1Day, kStylesheet, file, 0600);
  ASSERT_TRUE(error.has_value());
  // The database layer's message is passed through unchanged.
  EXPECT_EQ(*error, database.GetLastError());
  EXPECT_NE(error->find("Failed to open database"), std::string::npos) << *error;
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(HistoryReportQuery, ListsAndOrderAreBuiltFromTheChoices) {
  // Types and categories 0 still yield IN(0); group_by 9 is Monitor and order_by 6 Event text.
  THistoryChoices none;
  none.types = 0;
  none.categories = 0;
  none.group_by = 9;
  none.order_by = 6;
  // ORDER BY puts the group column first, then the sequence number, then the order column.
  EXPECT_EQ(HistoryQuerySql(none),
            "SELECT * FROM TELVARHISTORY WHERE MsgTime>=:startofperiod AND MsgTime<:endofperiod\n"
            "AND MSGTYPE IN(0)\n"
            "AND MSGCATEGORY IN(0)\n"
            "ORDER BY\n"
            "MsgMonitor, MsgSequenceNumber,\n"
            "MsgEventText");
  // The defaults group by event time and order by Timestamp (MsgTime); types and categories 3 set
  // the bits for values 1 and 2, and 0 is always added.
  const std::string defaults = HistoryQuerySql({});
  EXPECT_NE(defaults.find("AND MSGTYPE IN(0,1,2)\nAND MSGCATEGORY IN(0,1,2)\nORDER BY\nMsgEventTime, "
                          "MsgSequenceNumber,\nMsgTime"),
            std::string::npos);
  THistoryChoices all;
  all.types = kAllTypes;
  all.categories = kAllCategories;
  // Bit n-1 stands for value n: all types give 1 to 3, all categories 1 to 4.
  EXPECT_NE(HistoryQuerySql(all).find("IN(0,1,2,3)\nAND MSGCATEGORY IN(0,1,2,3,4)"), std::string::npos);
  THistoryChoices bad;
  // 11 is accepted (see the ini test); 12 makes HistoryQuerySql throw std::out_of_range.
  bad.group_by = 12;
  EXPECT_THROW(HistoryQuerySql(bad), std::out_of_range);
}

TEST(HistoryReportCells, EachKindFollowsItsRule) {
  struct Case {
    TCellKind kind;
    TSqlValue value;
    std::string text;
  };
  // Values a kind cannot read give an empty text, except for the monitor, which falls back to
  // Local Monitor.
  const Case cases[] = {
      {TCellKind::kTime, TSqlValue::DateTime(At(14, 5, 9)), "01-Mar-24 14:05:09"},
      {TCellKind::kTime, TSqlValue::Text("2024-03-01 14:05:09"), "01-Mar-24 14:05:09"},  // SQLite's stored form
      {TCellKind::kTime, TSqlValue::Null(), ""},
      {TCellKind::kTime, TSqlValue::Text("yesterday"), ""},
      {TCellKind::kStatus, TSqlValue::Integer(0), ""},
      {TCellKind::kStatus, TSqlValue::Integer(5), "Dispatched"},
      {TCellKind::kStatus, TSqlValue::Integer(37), "Dispatched to"},
      {TCellKind::kStatus, TSqlValue::Integer(20), "Rejection notified to"},
      {TCellKind::kStatus, TSqlValue::Integer(16), ""},
      {TCellKind::kStatus, TSqlValue::Text("odd"), ""},
      {TCellKind::kType, TSqlValue::Integer(3), "Hint"},
      {TCellKind::kType, TSqlValue::Integer(4), ""},  // heartbeats have no name in a report
      {TCellKind::kType, TSqlValue::Null(), ""},
      {TCellKind::kCategory, TSqlValue::Integer(3), "R&D"},
      {TCellKind::kCategory, TSqlValue::Integer(4), "Management"},
      {TCellKind::kCategory, TSqlValue::Integer(5), ""},
      {TCellKind::kMonitor, TSqlValue::Text(" \t "), "Local Monitor"},
      {TCellKind::kMonitor, TSqlValue::Null(), "Local Monitor"},
      {TCellKind::kMonitor, TSqlValue::Text(" L3 "), "L3"},
      {TCellKind::kText, TSqlValue::Text("  "), ""},
      {TCellKind::kText, TSqlValue::Integer(42), "42"},
  };
  for (const Case& c : cases) {
    // On failure the kind is shown as its number and the value as text.
    EXPECT_EQ(CellText(c.kind, c.value), c.text) << static_cast<int>(c.kind) << " " << c.value.AsString();
  }
  // The kind comes from the column name regardless of case (msgstatus); a name without a special
  // kind is plain text.
  EXPECT_EQ(CellKindOf("MsgReviseTime"), TCellKind::kTime);
  EXPECT_EQ(CellKindOf("msgstatus"), TCellKind::kStatus);
  EXPECT_EQ(CellKindOf("MsgRecipientName"), TCellKind::kText);
}

TEST(HistoryReportCells, EscapingAndFileAddresses) {
  // Only <, >, & and " are replaced; valid UTF-8 passes through as it is.
  EXPECT_EQ(EscapeHtml("a<b>&\"c\" caf\xc3\xa9"), "a&lt;b&gt;&amp;&quot;c&quot; caf\xc3\xa9");
  EXPECT_EQ(EscapeHtml("caf\xe9"), "caf\xc3\xa9");  // a Latin-1 byte becomes its character
  EXPECT_EQ(FileUrl("/usr/lib/qarntelvar/telvarhistview.css"), "file:/usr/lib/qarntelvar/telvarhistview.css");
  // Space, quote, & and # are percent-escaped while the slashes stay.
  EXPECT_EQ(FileUrl("/a b/\"x\"&#.css"), "file:/a%20b/%22x%22%26%23.css");
}

TEST(HistoryPeriod, TimeFieldsAndTheChecks) {
  struct TimeCase {
    std::string text;
    std::optional<double> time;
  };
  // Underscores are the empty places of the mask: "8_" reads as 8 and "__" as 0; an empty field is
  // midnight.
  const TimeCase times[] = {
      {"08:30:15", EncodeTime(8, 30, 15)},
      {"__:__:__", 0.0},
      {"8_:3_:__", EncodeTime(8, 3, 0)},
      {"0a:30:00", EncodeTime(0, 30, 0)},  // a piece with a non-digit reads as 0
      {"23:59:59", EncodeTime(23, 59, 59)},
      {"25:00:00", std::nullopt},
      {"10:61:00", std::nullopt},
      {"10:00:60", std::nullopt},
      {"", 0.0},
  };
  for (const TimeCase& c : times) {
    const auto time = ParseTimeField(c.text);
    ASSERT_EQ(time.has_value(), c.time.has_value()) << c.text;
    if (time) {
      EXPECT_NEAR(*time, *c.time, 1e-9) << c.text;
    }
  }

  // Default start-up: today to tomorrow.
  auto check = CheckPeriod(kMarch1, "00:00:00", kMarch2, "00:00:00");
  ASSERT_TRUE(check.period);
  EXPECT_DOUBLE_EQ(check.period->start, kMarch1);
  EXPECT_DOUBLE_EQ(check.period->end, kMarch2);
  // A period of exactly one day from midnight is named by its single date.
  EXPECT_EQ(PeriodText(*check.period), "1-Mar-2024");
  // The same moment twice: the end field is marked.
  check = CheckPeriod(kMarch1, "08:00:00", kMarch1 + 0.3, "08:00:00");  // the date's time of day is ignored
  EXPECT_FALSE(check.period);
  EXPECT_FALSE(check.start_time_bad);
  EXPECT_TRUE(check.end_time_bad);
  // An impossible time marks its own field.
  check = CheckPeriod(kMarch1, "25:00:00", kMarch2, "00:00:00");
  EXPECT_FALSE(check.period);
  EXPECT_TRUE(check.start_time_bad);
  EXPECT_FALSE(check.end_time_bad);
  // 2 March to 1 March is swapped.
  check = CheckPeriod(kMarch2, "00:00:00", kMarch1, "00:00:00");
  ASSERT_TRUE(check.period);
  EXPECT_DOUBLE_EQ(check.period->start, kMarch1);
  EXPECT_DOUBLE_EQ(check.period->end, kMarch2);
}

TEST(HistoryPeriod, FooterTexts) {
  const struct {
    THistoryPeriod period;
    std::string text;
  } cases[] = {
      {{At(8, 0), kMarch2 + EncodeTime(8, 0, 0)}, "1-Mar-2024"},  // one day, from any hour
      {{kMarch1, kMarch2 + EncodeTime(0, 0, 1)}, "1-Mar-2024"},   // give or take a second
      {{kMarch1, EncodeDate(2024, 3, 4)}, "1-Mar-2024 to 4-Mar-2024"},
      {{At(8, 0), kMarch2}, "1-Mar-2024 08:00:00 to 2-Mar-2024"},
      {{kMarch1, At(17, 30, 5)}, "1-Mar-2024 to 1-Mar-2024 17:30:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(PeriodText(c.period), c.text);
}

TEST(HistoryChoices, IniKeysWithTheirDefaultsAndRanges) {
  telvar::testing::TempDir dir;
  // A file in an empty temporary directory, so no key is set yet.
  platform::IniFileHive ini(dir.path() / "telvarhistview.ini");
  EXPECT_EQ(ReadChoices(ini, "SETTINGS"), THistoryChoices{});  // 0, 7, 3, 3

  // Fields in order: order_by, group_by, types, categories.
  const THistoryChoices chosen{4, 11, kTypeHint, kCategoryRandD | kCategoryManagement};
  ASSERT_TRUE(WriteChoices(ini, "SETTINGS", chosen));
  EXPECT_EQ(ini.Read("SETTINGS", "groupby"), "11");
  // Bit sets are stored as decimal numbers: R&D 4 plus Management 8 gives 12.
  EXPECT_EQ(ini.Read("SETTINGS", "categories"), "12");
  EXPECT_EQ(ReadChoices(ini, "SETTINGS"), chosen);

  // Each key on its own: one that is out of range or no number takes its default.
  ASSERT_TRUE(ini.Write("SETTINGS", "orderby", "12"));
  ASSERT_TRUE(ini.Write("SETTINGS", "types", "8"));
  ASSERT_TRUE(ini.Write("SETTINGS", "categories", "all"));
  // groupby keeps its valid 11, while the three bad keys fall back to 0, 3 and 3.
  EXPECT_EQ(ReadChoices(ini, "SETTINGS"), (THistoryChoices{0, 11, 3, 3}));
}

}  // namespace
}  // namespace telvar::history
