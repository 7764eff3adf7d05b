// The schedule editor's export and printing: the workbook is read back as the
// zip archive of XML parts it is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <string>

#include "editor/scheduler/schedule_print.h"
#include "editor/scheduler/schedule_workbook.h"
#include "editor/scheduler/scheduler.h"
#include "gui/message_boxes.h"
#include "gui/testing/screenshots.h"
#include "platform/text_file.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A read failure fails the test with the reader's message and returns whatever text was read.
std::string ReadFile(const std::filesystem::path& file) {
  std::string text, error;
  EXPECT_EQ(platform::ReadTextFile(file, text, error), platform::FileRead::kRead) << error;
  return text;
}

// The parts of a zip archive by name, found through its central directory
// (the sizes in local headers may be left zero by streaming writers).
std::map<std::string, std::string> ReadZip(const std::string& zip) {
  // Two bytes, little-endian as zip stores them; at() throws on an offset past the end.
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(zip.at(at))) |
           static_cast<unsigned>(static_cast<unsigned char>(zip.at(at + 1))) << 8;
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::map<std::string, std::string> parts;
  // Searched from the back, because the end-of-central-directory record sits at the end and only
  // an archive comment can follow it.
  const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) {
    ADD_FAILURE() << "no end of central directory";
    return parts;
  }
  // In that record, offset 16 holds where the central directory starts and offset 10 the total
  // number of entries.
  std::size_t at = u32(end + 16);
  for (unsigned entry = 0; entry < u16(end + 10); ++entry) {
    EXPECT_EQ(zip.compare(at, 4, "PK\x01\x02", 4), 0) << "central directory entry " << entry;
    // Central header fields: method at 10, compressed size at 20, uncompressed size at 24, name,
    // extra and comment lengths at 28, 30 and 32, local header offset at 42, and the name from 46.
    const unsigned method = u16(at + 10), packed = u32(at + 20), size = u32(at + 24);
    const unsigned name_length = u16(at + 28), extra = u16(at + 30), comment = u16(at + 32);
    const std::size_t local = u32(at + 42);
    const std::string name = zip.substr(at + 46, name_length);
    at += 46 + name_length + extra + comment;
    EXPECT_EQ(zip.compare(local, 4, "PK\x03\x04", 4), 0) << name;
    // Data follows the 30-byte local header plus its own name and extra lengths, which may differ
    // from those in the central entry.
    const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
    std::string content(size, '\0');
    // Method 0 is stored as is. Method 8 is raw deflate, inflated with negative window bits
    // because zip entries have no zlib header.
    if (method == 0) {
      content = zip.substr(data, packed);
    } else {
      EXPECT_EQ(method, 8u) << name;
      z_stream stream{};
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
      stream.avail_in = packed;
      stream.next_out = reinterpret_cast<Bytef*>(content.data());
      stream.avail_out = size;
      EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
      EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END) << name;
      inflateEnd(&stream);
    }
    parts[name] = content;
  }
  return parts;
}

// Bijective base 26: column 0 gives A, column 25 gives Z. Column 26 starts with c = 27: (27 - 1) %
// 26 = 0 gives 'A', then c = 26 / 26 = 1 gives another 'A', so "AA". Row 3, column 1 gives "B4".
std::string CellName(int row, int column) {
  std::string letters;
  for (int c = column + 1; c > 0; c = (c - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters + std::to_string(row + 1);
}

// The texts of the first sheet by cell name ("B4").
std::map<std::string, std::string> SheetTexts(const std::map<std::string, std::string>& parts) {
  std::vector<std::string> shared;
  pugi::xml_document strings, sheet;
  EXPECT_TRUE(strings.load_string(parts.at("xl/sharedStrings.xml").c_str()));
  for (pugi::xml_node item : strings.child("sst").children("si")) shared.push_back(item.child_value("t"));
  EXPECT_TRUE(sheet.load_string(parts.at("xl/worksheets/sheet1.xml").c_str()));
  // Only cells of type "s" are kept, looked up by index in the shared strings; other cells are
  // skipped, so the test's text() reads them as empty.
  std::map<std::string, std::string> texts;
  for (pugi::xml_node row : sheet.child("worksheet").child("sheetData").children("row"))
    for (pugi::xml_node cell : row.children("c"))
      if (std::string(cell.attribute("t").value()) == "s")
        texts[cell.attribute("r").value()] = shared.at(std::stoul(cell.child_value("v")));
  return texts;
}

// "Today" is Wednesday 2024-01-03. W works Monday to Friday 08:00-17:00, is
// descheduled tomorrow 10:00 and scheduled today 20:00; its name carries a
// Latin-1 byte.
class ScheduleOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ASSERTs stop each test before it runs on a schedule that failed to load or open.
    ASSERT_TRUE(window_.LoadSchedule(std::string(
        "[W]\nName=Caf\xe9 shift\nEnabled0=1\nToSave0=1\nDuration0=5\nStartDate0=2024/01/01\nStartTime0=08:00:00\n"
        "EndTime0=17:00:00\nMT0=C_2024/01/03 20:00:00\nMT1=B_2024/01/04 10:00:00\n")));
    ASSERT_TRUE(window_.OpenSubject("W"));
  }

  // Members start in declaration order and end in reverse, so the clock and the box answerer exist
  // before the window and outlive it.
  testing::FakeClock clock_{testing::LocalTime(2024, 1, 3, 9, 30)};
  gui::ScopedBoxAnswerer boxes_;
  TScheduler window_{nullptr, clock_};
  testing::TempDir dir_;
};

TEST_F(ScheduleOutputTest, WorkbookHoldsTheGridAndTheSubjectInformation) {
  const auto file = dir_.path() / "W.xlsx";
  ASSERT_TRUE(window_.SaveAsExcel(QString::fromStdString(file.string())));
  const auto parts = ReadZip(ReadFile(file));
  const auto texts = SheetTexts(parts);
  auto text = [&](int row, int column) {
    auto found = texts.find(CellName(row, column));
    return found == texts.end() ? std::string() : found->second;
  };
  EXPECT_EQ(text(0, 0), "W");
  EXPECT_EQ(text(1, 1), "03-Jan-24");
  EXPECT_EQ(text(2, 1), "Wednesday");
  // Column 84 is day 83: January 3 plus 28 days is January 31, plus 29 February days is February
  // 29 at day 57, so day 83 is March 26. Column 85 lies past the grid.
  EXPECT_EQ(text(1, 84), "26-Mar-24");
  EXPECT_EQ(text(2, 84), "Tuesday");
  EXPECT_EQ(text(1, 85), "");
  EXPECT_EQ(text(3, 0), "Hour: 0");
  EXPECT_EQ(text(26, 0), "Hour: 23");

  // Every cell of the 84 x 24 grid carries its state's mark.
  const int row0 = editor::kWorkbookFirstHourRow, column0 = editor::kWorkbookFirstDayColumn;
  // Hour 12 on Wednesday falls in the 08:00 to 17:00 bracket, hour 20 is today's manual hour, hour
  // 10 tomorrow is descheduled, and column 3 is Saturday January 6.
  EXPECT_EQ(text(row0 + 12, column0 + 0), "Sch.");
  EXPECT_EQ(text(row0 + 20, column0 + 0), "M. Sch.");
  EXPECT_EQ(text(row0 + 10, column0 + 1), "M. Desch.");
  EXPECT_EQ(text(row0 + 12, column0 + 3), "");  // Saturday
  int marked = 0;
  for (int hour = 0; hour < kManualGridHours; ++hour)
    for (int column = 0; column < kManualGridDays; ++column) {
      const std::string mark = text(row0 + hour, column0 + column);
      EXPECT_EQ(mark, HourStateMark(window_.CellState(hour, column))) << hour << " " << column;
      marked += !mark.empty();
    }
  // The 84 days are exactly 12 weeks, so 60 weekdays with hours 8 to 16. The descheduled hour
  // still carries a mark, and the manual hour at 20:00 adds one.
  EXPECT_EQ(marked, 60 * 9 + 1);  // 60 weekdays of 9 hours (one of them off), one hour on
  // The fill colours of the states are in the workbook's styles.
  for (THourState state : {THourState::kBracket, THourState::kManualOn, THourState::kManualOff}) {
    char argb[16];
    // Each fill is written as opaque ARGB: "FF" followed by the six hex digits of the colour.
    std::snprintf(argb, sizeof argb, "FF%06X", HourStateColour(state));
    EXPECT_NE(parts.at("xl/styles.xml").find(argb), std::string::npos) << argb;
  }

  // Below the grid: the subject information (the name made valid UTF-8).
  int info = -1;
  // The hour rows end at 0-based row 26, so the search for the "ID:" label starts just below them.
  for (int row = 27; row < 40 && info < 0; ++row)
    if (text(row, 0) == "ID:") info = row;
  ASSERT_GE(info, 0);
  EXPECT_EQ(text(info, 1), "W");
  EXPECT_EQ(text(info + 1, 1), "Caf\xc3\xa9 shift");
  EXPECT_EQ(text(info + 2, 1), "NORMAL");
  EXPECT_EQ(text(info + 5, 5), "Duration:\n(Days)");
  std::vector<std::string> bracket;
  for (int column = 0; column < 7; ++column) bracket.push_back(text(info + 6, column));
  EXPECT_THAT(bracket, ElementsAre("Bracket 1", "Enabled", "2024/01/01", "08:00", "17:00", "5", "1"));
  EXPECT_EQ(text(info + 15, 0), "");
  EXPECT_EQ(text(info + 17, 0), "M. Sch.");
  EXPECT_EQ(text(info + 17, 1), "Hour manually scheduled");
}

TEST_F(ScheduleOutputTest, ExportProposesTheIDAndWritesTheChosenType) {
  QString proposed;
  QString chosen;
  TExportType chosen_type = TExportType::kExcel;
  // The chooser records the proposed name and answers with whatever the test set last; an empty
  // answer means cancel.
  window_.SetExportFileChooser([&](const QString& name, TExportType& type) {
    proposed = name;
    type = chosen_type;
    return chosen;
  });
  EXPECT_FALSE(window_.ExportOpenedSubject());  // cancelled
  EXPECT_EQ(proposed, "W.xlsx");

  chosen = QString::fromStdString((dir_.path() / "W.xlsx").string());
  ASSERT_TRUE(window_.ExportOpenedSubject());
  EXPECT_EQ(ReadFile(dir_.path() / "W.xlsx").substr(0, 4), std::string("PK\x03\x04", 4));

  chosen = QString::fromStdString((dir_.path() / "W.csv").string());
  chosen_type = TExportType::kCsv;
  ASSERT_TRUE(window_.ExportOpenedSubject());
  const std::string csv = ReadFile(dir_.path() / "W.csv");
  EXPECT_EQ(csv.substr(0, 13), "W\r\n,03-Jan-24");
  EXPECT_NE(csv.find("\r\nHour: 20,M. Sch.,,"), std::string::npos);
  // The CSV ends its lines with CR LF and quotes a field that holds a line break.
  EXPECT_NE(csv.find("\r\n,,\"Start\ndate:\""), std::string::npos);

  // A folder that does not exist: refused, nothing left behind.
  EXPECT_FALSE(window_.SaveAsExcel(QString::fromStdString((dir_.path() / "none" / "W.xlsx").string())));
  // Only W.xlsx and W.csv remain: the failed write left no partial or side file in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);

  ASSERT_TRUE(window_.CloseCurrentSubject());
  EXPECT_FALSE(window_.ExportOpenedSubject());
  EXPECT_EQ(window_.GetLastError(), 31);
  EXPECT_EQ(window_.GetLastErrorText(), "No active (opened) subject!");
  // The window was never shown, so errors raise no message boxes.
  EXPECT_THAT(boxes_.Requests(), IsEmpty());  // hidden: no boxes
}

TEST_F(ScheduleOutputTest, PrintsTableAndLegend) {
  auto pages = [&](const std::filesystem::path& file) {
    const std::string pdf = ReadFile(file);
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    // Counts page objects, not the "/Pages" tree: the character after "Page" must not be "s".
    return QString::fromStdString(pdf).count(QRegularExpression(QStringLiteral("/Type\\s*/Page[^s]")));
  };
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString((dir_.path() / "table.pdf").string()));
  ASSERT_TRUE(window_.PrintOpenedSubjectTable(printer));
  // 84 days split into pages of four weeks gives 3 pages.
  EXPECT_EQ(pages(dir_.path() / "table.pdf"), 3);  // four weeks a page
  printer.setOutputFileName(QString::fromStdString((dir_.path() / "legend.pdf").string()));
  ASSERT_TRUE(window_.PrintOpenedSubjectLegend(printer));
  EXPECT_EQ(pages(dir_.path() / "legend.pdf"), 1);

  // What the pages show, for a person to look at.
  QImage table(1400, 900, QImage::Format_RGB32);
  table.fill(Qt::white);
  QPainter table_painter(&table);
  // The first page's days are painted straight into an image so the output can be looked at,
  // independent of any PDF viewer.
  editor::PaintHourTable(table_painter, QRectF(20, 20, 1360, 860), window_.WorkingCopy(), window_.Coverage(), 0,
                         editor::kPrintedDaysPerPage);
  table_painter.end();
  QImage legend(900, 700, QImage::Format_RGB32);
  legend.fill(Qt::white);
  QPainter legend_painter(&legend);
  editor::PaintSubjectLegend(legend_painter, QRectF(20, 20, 860, 660), window_.WorkingCopy());
  legend_painter.end();
  for (const auto& [image, name] :
       {std::pair{&table, "scheduler_print_table"}, std::pair{&legend, "scheduler_print_legend"}}) {
    QLabel label;
    label.setPixmap(QPixmap::fromImage(*image));
    label.resize(image->size());
    gui::testing::SaveScreenshot(label, QString::fromLatin1(name));
  }

  ASSERT_TRUE(window_.CloseCurrentSubject());
  // The printer overload checks on its own, so printing without an open subject fails with error
  // 31 too.
  EXPECT_FALSE(window_.PrintOpenedSubjectLegend(printer));
  EXPECT_EQ(window_.GetLastError(), 31);
}

}  // namespace
}  // namespace telvar
