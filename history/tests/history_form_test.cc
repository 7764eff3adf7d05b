// The history viewer's window on the offscreen platform, on a real SQLite
// file and a real PostgreSQL server.
#include "history/history_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPrinter>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/database/tests/backend_fixture.h"
#include "gui/message_boxes.h"
#include "gui/testing/screenshots.h"
#include "history/tests/history_rows.h"
#include "platform/hive.h"
#include "testing/fake_clock.h"

namespace telvar::history {
namespace {

// Reads the whole file as bytes; a file that cannot be opened gives the empty string.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each form gets its own installation home (INI file) and temporary folder
// (report file); the clock stands at 1 March 2024, 10:15.
class HistoryForm : public telvar::testing::BackendTest {
 protected:
  void SetUp() override {
    // Before TMPDIR changes: a PostgreSQL server started later would put its
    // data into the test's private folder, which its user cannot enter.
    connection_ = FreshConnectionString();
    std::filesystem::create_directory(dir_.path() / "home");
    std::filesystem::create_directory(dir_.path() / "tmp");
    // The form's INI file and report file then land inside dir_, and the 1 passed to setenv
    // overwrites any value already set.
    setenv("TELVAR_HOME", (dir_.path() / "home").c_str(), 1);
    setenv("TMPDIR", (dir_.path() / "tmp").c_str(), 1);
  }
  void TearDown() override {
    // Unset so later tests do not inherit folders that are removed with dir_.
    unsetenv("TELVAR_HOME");
    unsetenv("TMPDIR");
  }

  // Rows are written before the form exists because the form shows a report as soon as it is
  // built; the form takes the database object and the fake clock.
  std::unique_ptr<THistoryForm> Form(const std::vector<TTelvarMessage>& records) {
    testing::WriteHistoryRows(connection_, records);
    return std::make_unique<THistoryForm>(std::make_unique<TDatabaseParams>(connection_, "", ""), clock_);
  }
  std::filesystem::path Ini() const { return dir_.path() / "home" / "telvarhistview.ini"; }

  template <typename T>
  static T* Control(THistoryForm& form, const char* name) {
    // A missing name only records a failure and returns nullptr, so the caller's next use of the
    // control crashes the test.
    T* control = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  static QTextBrowser* Browser(THistoryForm& form) { return Control<QTextBrowser>(form, "HistoryBrowser"); }
  static bool Offered(THistoryForm& form, const char* button) { return Control<QToolButton>(form, button)->isEnabled(); }
  // The form marks a bad field by giving its base colour pure red.
  static bool Red(QLineEdit* field) { return field->palette().color(QPalette::Base) == QColor(Qt::red); }

  // Same day as kMarch1, so today's rows fall in the form's starting period.
  telvar::testing::FakeClock clock_{telvar::testing::LocalTime(2024, 3, 1, 10, 15)};
  std::string connection_;
};

const TDateTime kMarch1 = EncodeDate(2024, 3, 1);

std::vector<TTelvarMessage> TodaysRows() {
  // Rows come in pairs with equal times, one of them with markup in its text and two with an empty
  // monitor, so the report has "Local Monitor" and escaped text to show.
  return {testing::HistoryRecord(kMarch1 + EncodeTime(8, 0, 0), 5, 1, 1, 0, "L3/L1", "Pump <b>P2</b> stopped"),
          testing::HistoryRecord(kMarch1 + EncodeTime(8, 0, 0), 5, 1, 1, 21, "L3/L1", "Pump <b>P2</b> stopped",
                                 "Duty phone"),
          testing::HistoryRecord(kMarch1 + EncodeTime(9, 12, 40), 6, 2, 2, 0, "", "Disk C: 3 % free"),
          testing::HistoryRecord(kMarch1 + EncodeTime(9, 12, 40), 6, 2, 2, 34, "", "Disk C: 3 % free", "", "Jo")};
}

TEST_P(HistoryForm, StartUpShowsTodaysReportWithTheKeptChoices) {
  // Written before the form reads it: group-by 3 shows as "Status", and types 7 checks all three
  // type boxes.
  platform::IniFileHive ini(Ini());
  ini.WriteInteger("SETTINGS", "groupby", 3);
  ini.WriteInteger("SETTINGS", "types", 7);
  auto form = Form(TodaysRows());

  EXPECT_EQ(form->windowTitle(), QStringLiteral("Telvar - History Viewer"));
  EXPECT_EQ(Control<QComboBox>(*form, "GroupByBox")->currentText(), QStringLiteral("Status"));
  EXPECT_EQ(Control<QComboBox>(*form, "OrderByBox")->currentText(), QStringLiteral("Timestamp"));
  EXPECT_TRUE(Control<QCheckBox>(*form, "CBHint")->isChecked());
  EXPECT_FALSE(Control<QCheckBox>(*form, "CBRandD")->isChecked());
  // A single & in a Qt label marks a shortcut key, so the label text doubles it to show one.
  EXPECT_EQ(Control<QCheckBox>(*form, "CBRandD")->text(), QStringLiteral("R&&D"));
  EXPECT_EQ(Control<QToolButton>(*form, "RefreshBtn")->toolTip(), QStringLiteral("Refresh content"));

  EXPECT_EQ(form->ReportFile(), dir_.path() / "tmp" / "telvarhistview.htm");
  const std::string report = ReadFile(form->ReportFile());
  EXPECT_NE(report.find("Message History (1-Mar-2024)"), std::string::npos);
  EXPECT_FALSE(Browser(*form)->isHidden());
  EXPECT_TRUE(Offered(*form, "printBtn"));
  EXPECT_TRUE(Offered(*form, "saveAsBtn"));
  // Markup from the database is shown as the text it is.
  const QString shown = Browser(*form)->toPlainText();
  EXPECT_TRUE(shown.contains(QStringLiteral("Pump <b>P2</b> stopped"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("Local Monitor")));
  // The start-up refresh kept the choices, defaults included.
  EXPECT_EQ(ini.ReadInteger("SETTINGS", "orderby"), 0);
  EXPECT_EQ(ini.ReadInteger("SETTINGS", "categories"), 3);

  // A new choice and a new row reach the shown report on the next refresh.
  testing::WriteHistoryRows(connection_, {testing::HistoryRecord(kMarch1 + EncodeTime(10, 0, 0), 7, 3, 1, 0,
                                                                 "L4", "Shift handed over")});
  QTest::mouseClick(Control<QToolButton>(*form, "RefreshBtn"), Qt::LeftButton);
  EXPECT_TRUE(Browser(*form)->toPlainText().contains(QStringLiteral("Shift handed over")));
  Control<QCheckBox>(*form, "CBHint")->setChecked(false);
  QTest::mouseClick(Control<QToolButton>(*form, "RefreshBtn"), Qt::LeftButton);
  EXPECT_FALSE(Browser(*form)->toPlainText().contains(QStringLiteral("Shift handed over")));
  // Clearing Hint took 7 down to 3, so the hint bit is 4.
  EXPECT_EQ(ini.ReadInteger("SETTINGS", "types"), 3);
}

TEST_P(HistoryForm, ImpossibleTimeOrEmptyPeriodMarksTheFieldAndQueriesNothing) {
  auto form = Form(TodaysRows());
  auto* start = Control<QLineEdit>(*form, "StartTimeEdit");
  auto* end = Control<QLineEdit>(*form, "EndTimeEdit");
  ASSERT_FALSE(Browser(*form)->isHidden());
  // Removed so that the check below shows no new report was written.
  std::filesystem::remove(form->ReportFile());

  start->setText(QStringLiteral("25:00:00"));
  form->RefreshBtnClick();
  EXPECT_TRUE(Red(start));
  EXPECT_FALSE(Red(end));
  EXPECT_TRUE(Browser(*form)->isHidden());
  EXPECT_FALSE(Offered(*form, "printBtn"));
  EXPECT_FALSE(Offered(*form, "saveAsBtn"));
  EXPECT_FALSE(std::filesystem::exists(form->ReportFile())) << "no query, no report";
  // The choices are kept all the same.
  EXPECT_EQ(platform::IniFileHive(Ini()).ReadInteger("SETTINGS", "groupby"), 7);

  // Start and end the same moment: the end field is red, the start field normal again.
  start->setText(QStringLiteral("08:00:00"));
  end->setText(QStringLiteral("08:00:00"));
  // The start date is already 1 March from the clock, so both ends name the same moment.
  Control<QDateEdit>(*form, "EndDatePicker")->setDate(QDate(2024, 3, 1));
  form->RefreshBtnClick();
  EXPECT_FALSE(Red(start));
  EXPECT_TRUE(Red(end));
  EXPECT_TRUE(Browser(*form)->isHidden());

  // A blank piece reads as 0: 08:00 to 08:__ is the same moment too; 09:__ is a period.
  end->setText(QStringLiteral("09"));
  form->RefreshBtnClick();
  EXPECT_FALSE(Red(end));
  EXPECT_FALSE(Browser(*form)->isHidden());
  // Neither end is at midnight, so the footer shows both dates with their times.
  EXPECT_NE(ReadFile(form->ReportFile()).find("(1-Mar-2024 08:00:00 to 1-Mar-2024 09:00:00)"), std::string::npos);
}

TEST_P(HistoryForm, SaveAsAndPrintTakeTheShownReport) {
  auto form = Form(TodaysRows());
  const auto saved = dir_.path() / "saved.htm";
  // The lambda replaces the file dialog and returns the path to save to.
  form->SetSaveDialog([&] { return QString::fromStdString(saved.string()); });
  QTest::mouseClick(Control<QToolButton>(*form, "saveAsBtn"), Qt::LeftButton);
  EXPECT_EQ(ReadFile(saved), ReadFile(form->ReportFile()));

  const auto pdf = dir_.path() / "printed.pdf";
  form->SetPrintDialog([&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    return true;
  });
  QTest::mouseClick(Control<QToolButton>(*form, "printBtn"), Qt::LeftButton);
  // rfind with position 0 only checks that the file starts with "%PDF".
  EXPECT_EQ(ReadFile(pdf).rfind("%PDF", 0), 0u);

  // Cancelled dialogs do nothing; a file that cannot be written says why.
  form->SetSaveDialog([] { return QString(); });
  form->saveAsBtnClick();
  gui::ScopedBoxAnswerer boxes;
  // The folder "no" does not exist, so this save fails and asks for one box whose text names the
  // path.
  form->SetSaveDialog([&] { return QString::fromStdString((dir_.path() / "no" / "saved.htm").string()); });
  form->saveAsBtnClick();
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_TRUE(boxes.Requests()[0].text.contains(QStringLiteral("no/saved.htm")));
}

TEST_P(HistoryForm, ScreenshotOfAReport) {
  auto form = Form(TodaysRows());
  gui::testing::SaveScreenshot(*form, QStringLiteral("history_form_") +
                                                              QString::fromStdString(
                                                                  telvar::testing::BackendName({GetParam(), 0})));
  // The form is expected to stay at 1024 by 768 with all its controls.
  EXPECT_EQ(form->size(), QSize(1024, 768)) << "the controls fit the window";
}

// Instantiates every TEST_P above for both database backends.
TELVAR_BOTH_BACKENDS(HistoryForm);

TEST(HistoryFormDatabase, UnreachableDatabaseShowsTheLayersErrorInABox) {
  telvar::testing::TempDir dir;
  // No fixture here, so the test points the form's folders into its own TempDir and unsets them at
  // the end.
  setenv("TELVAR_HOME", dir.path().c_str(), 1);
  setenv("TMPDIR", dir.path().c_str(), 1);
  gui::ScopedBoxAnswerer boxes;
  auto database = std::make_unique<TDatabaseParams>(
      "Provider=SQLite;Data Source=" + (dir.path() / "missing" / "db.db").string() + ";", "", "");
  // Taken before the move, since the form owns the database object afterwards.
  TDatabaseParams* layer = database.get();
  THistoryForm form(std::move(database));
  // The failed open during construction already asked for exactly one box.
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].icon, gui::BoxIcon::kError);
  EXPECT_EQ(boxes.Requests()[0].text.toStdString(), layer->GetLastError());
  EXPECT_TRUE(form.findChild<QTextBrowser*>(QStringLiteral("HistoryBrowser"))->isHidden());
  EXPECT_FALSE(form.findChild<QToolButton*>(QStringLiteral("printBtn"))->isEnabled());
  unsetenv("TELVAR_HOME");
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace telvar::history
