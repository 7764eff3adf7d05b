// The display's window under the offscreen platform, fed by a scripted
// stand-in of the engine's socket: sheets and tree, the "not running" entry,
// the panel by pixel in screenshots, sounds, the action menu and its
// questions, closing, printing, window settings and the single-instance flag.
#include "display/display_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPrinter>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include "display/tests/scripted_engine.h"
#include "gui/message_boxes.h"
#include "gui/testing/screenshots.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace telvar::display {
namespace {

using namespace std::chrono_literals;
using telvar::display::testing::ScriptedEngine;

// A sound player that never reports itself as playing. It appends to the test's vector the bare
// file name of each Play and the word "stop" for each Stop, so a test can compare the order of
// sounds. The vector belongs to the fixture and must outlive the player.
class RecordingPlayer : public TSoundPlayer {
 public:
  explicit RecordingPlayer(std::vector<std::string>* played) : played_(played) {}
  bool IsPlaying() const override { return false; }
  // filename() drops the folder, so expectations such as "error.wav" do not depend on where the
  // window keeps its sounds.
  void Play(const std::string& file) override { played_->push_back(std::filesystem::path(file).filename()); }
  void Stop() override { played_->push_back("stop"); }

 private:
  std::vector<std::string>* played_;
};

// Every record has the same time value and origin "Boiler house". Tests change only the sequence
// number, type, status and event text, with status 0 and "Pump 3 failed" as defaults.
TTelvarMessage Record(int number, int type, int status = 0, std::string text = "Pump 3 failed") {
  TTelvarMessage m(45000.5);
  m.sequencenumber = number;
  m.type = type;
  m.status = status;
  m.eventtext = std::move(text);
  m.originname = "Boiler house";
  return m;
}

// Each test gets a fresh temporary home. played and replies collect what the window hands to its
// player and its reply callback.
class DisplayWindowTest : public ::testing::Test {
 protected:
  // Home and program folder both point at the temporary folder. The tests open each scripted
  // engine at otvpipe in that folder, beside the user.ini the window reads and writes.
  std::unique_ptr<TDisplayWindow> MakeWindow() {
    TDisplayOptions options;
    options.home = home.path();
    options.program_folder = home.path();
    // User settings go to user.ini in the temporary folder. The closing test reads this file back
    // after the first window is gone, and the next window loads it.
    options.user_hive = std::make_unique<platform::IniFileHive>(home.path() / "user.ini");
    options.player = std::make_unique<RecordingPlayer>(&played);
    // Each reply the window sends is recorded as a (sequence number, reply code) pair and reported
    // as sent with 0. The action-menu test compares these pairs.
    options.send_reply = [this](int number, int code) {
      replies.emplace_back(number, code);
      return 0;
    };
    options.load_properties = false;
    return std::make_unique<TDisplayWindow>(std::move(options));
  }
  // Lets the window's timer poll until `condition` holds.
  static bool Until(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }
  static int Rows(TDisplayWindow& window, TSheet sheet) { return window.Sheet(sheet)->rowCount(); }
  static QString Cell(TDisplayWindow& window, TSheet sheet, int row, int column) {
    const QTableWidgetItem* item = window.Sheet(sheet)->item(row, column);
    return item != nullptr ? item->text() : QString("<none>");
  }

  telvar::testing::TempDir home;
  std::vector<std::string> played;
  std::vector<std::pair<int, int>> replies;
};

// Eight answers are queued. Entries 1 to 5 are created; the notification and the later status
// change of entry 2 alter existing entries. The text that is not a record adds nothing. A second
// queue-created answer then empties everything.
TEST_F(DisplayWindowTest, AnswersFillTheSheetsAndTheTree) {
  ScriptedEngine engine(home.path() / "otvpipe");
  auto window = MakeWindow();
  engine.PushQueueCreated();
  engine.PushRecord(Record(1, kTypeError, 0, "<b>Boiler</b> overheated"));
  engine.PushRecord(Record(2, kTypeWarning));
  engine.PushRecord(Record(3, kTypeHint));
  engine.PushRecord(Record(4, kTypeHeartbeat));
  TTelvarMessage notification = Record(1, kTypeError, 21);
  notification.recipient = "Pager Anna";
  engine.PushRecord(notification);
  engine.PushRecord(Record(2, kTypeWarning, 2));  // solved: leaves the warning-and-error sheet
  engine.PushText("not a record");               // ends its tick quietly
  engine.PushRecord(Record(5, kTypeError, 1));
  // Exactly five distinct sequence numbers are expected. Entry 1's notification and entry 2's
  // solved status update entries that already exist.
  ASSERT_TRUE(Until([&] { return window->Messages().size() == 5; }));

  // All 5 includes the heartbeat. The error sheet holds 1 and 5. The warning-and-error sheet also
  // holds only 1 and 5, because warning 2 was solved.
  EXPECT_EQ(Rows(*window, TSheet::kAll), 5);
  EXPECT_EQ(Rows(*window, TSheet::kErrors), 2);
  EXPECT_EQ(Rows(*window, TSheet::kWarnings), 1);
  EXPECT_EQ(Rows(*window, TSheet::kHints), 1);
  EXPECT_EQ(Rows(*window, TSheet::kErrorsAndWarnings), 2);
  // Newest on top; texts are plain, never markup.
  EXPECT_EQ(Cell(*window, TSheet::kAll, 0, 0), "5");
  // Rows run 5, 4, 3, 2, 1, so row 4 is entry 1. Its markup text is shown as written.
  EXPECT_EQ(Cell(*window, TSheet::kAll, 4, 5), "<b>Boiler</b> overheated");
  // Row 1 is entry 4, the heartbeat.
  EXPECT_EQ(Cell(*window, TSheet::kAll, 1, 2), "") << "type 4 has an empty type cell";
  // The warning sheet's single row is entry 2, showing its status-2 update.
  EXPECT_EQ(Cell(*window, TSheet::kWarnings, 0, 4), "Solved");
  EXPECT_EQ(Cell(*window, TSheet::kErrors, 0, 2), "") << "no type column on the error sheet";
  // Row 0 of the error sheet is entry 5, so row 1 is entry 1, painted pure red.
  EXPECT_EQ(window->Sheet(TSheet::kErrors)->item(1, 1)->background().color(), QColor(255, 0, 0));
  EXPECT_EQ(window->Sheet(TSheet::kAll)->horizontalHeaderItem(5)->text(), "Event text");
  // Column 0 holds the sequence number checked just above, yet it is hidden from view.
  EXPECT_TRUE(window->Sheet(TSheet::kAll)->isColumnHidden(0));

  QTreeWidget* tree = window->Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 5);
  // The tree also puts the newest entry on top, so the last of the five items is entry 1.
  QTreeWidgetItem* first = tree->topLevelItem(4);
  EXPECT_EQ(first->text(4), "<b>Boiler</b> overheated [Boiler house]");
  // The single child comes from the notification with status 21: a caption in column 3 and the
  // recipient in column 4.
  ASSERT_EQ(first->childCount(), 1);
  EXPECT_EQ(first->child(0)->text(3), " Dispatched to:");
  EXPECT_EQ(first->child(0)->text(4), "Pager Anna");
  EXPECT_EQ(tree->headerItem()->text(2), "Date/Time");

  // A new queue (the engine restarted) clears everything.
  engine.PushQueueCreated();
  // The wait ends only when the window has dropped all five entries after the second queue-created
  // answer.
  ASSERT_TRUE(Until([&] { return window->Messages().size() == 0; }));
  EXPECT_EQ(Rows(*window, TSheet::kAll), 0);
  EXPECT_EQ(tree->topLevelItemCount(), 0);
}

// No engine listens at first, so the window adds an entry under kNotRunningSequenceNumber. The
// engine is created only after that entry appears, and its queue-created answer must remove the
// entry and mark the window connected.
TEST_F(DisplayWindowTest, AbsentEngineShowsNotRunningUntilANewQueue) {
  auto window = MakeWindow();
  ASSERT_TRUE(Until([&] { return window->Messages().Find(kNotRunningSequenceNumber) != nullptr; }));
  EXPECT_FALSE(window->EngineConnected());
  EXPECT_EQ(Cell(*window, TSheet::kErrorsAndWarnings, 0, 5), "Telvar Service is not running!");
  // Housekeeping is called directly, so the sound and the panel are checked at a known moment
  // instead of at a timer's pace.
  window->Housekeeping();
  EXPECT_EQ(played, std::vector<std::string>{"error.wav"});
  EXPECT_EQ(window->AlarmLabel()->text(), "Telvar Service is not running!");
  EXPECT_EQ(window->Page(), 0);

  ScriptedEngine engine(home.path() / "otvpipe");
  engine.PushQueueCreated();
  ASSERT_TRUE(Until([&] { return window->Messages().size() == 0 && window->EngineConnected(); }));
  EXPECT_EQ(Rows(*window, TSheet::kErrorsAndWarnings), 0);
}

// The test runs twice with a fresh engine at the same path; the previous engine is destroyed at
// the end of each pass. Each time 60 warnings are queued. The end of the queue, by draining or by
// the engine vanishing, must leave the all-messages sheet with updates enabled again.
TEST_F(DisplayWindowTest, ALongQueueIsPaintedPacedAndTheSheetsRepaintWhenItEnds) {
  auto window = MakeWindow();
  window->show();
  for (bool engine_goes_away : {false, true}) {
    SCOPED_TRACE(engine_goes_away ? "engine goes away" : "queue drained");
    auto engine = std::make_unique<ScriptedEngine>(home.path() / "otvpipe");
    engine->PushQueueCreated();
    for (int i = 1; i <= 60; ++i) engine->PushRecord(Record(i, kTypeWarning));
    // Waiting for only 40 of the 60 lets the second pass remove the engine while answers may still
    // be waiting.
    ASSERT_TRUE(Until([&] { return window->Messages().size() >= 40; }));
    // Destroying the engine stops its thread and closes the listener, so the window loses its
    // source part way through.
    if (engine_goes_away) engine.reset();
    ASSERT_TRUE(Until([&] {
      return window->Sheet(TSheet::kAll)->updatesEnabled() &&
             (engine_goes_away ? !window->EngineConnected() : window->Messages().size() == 60);
    }));
  }
}

// The panel's colour inside its frame, from a screenshot of the window.
QColor PanelColour(TDisplayWindow& window, const QImage& shot) {
  // The screenshot covers the whole window, so the label's own point (8, 8) is mapped into window
  // coordinates. Eight pixels in keeps the sample clear of the frame.
  const QPoint inside = window.AlarmLabel()->mapTo(&window, QPoint(8, 8));
  return shot.pixelColor(inside);
}

// Three panel states are captured. With only a hint and a solved warning, the panel is green and
// reads "No Alarm". An open warning turns it purple. An open error turns it red with a smaller
// plain-text font.
TEST_F(DisplayWindowTest, ScreenshotsOfThePanelInThreeStates) {
  ScriptedEngine engine(home.path() / "otvpipe");
  auto window = MakeWindow();
  window->resize(900, 600);
  window->show();
  engine.PushQueueCreated();
  engine.PushRecord(Record(1, kTypeHint, 0, "Shift report printed"));
  engine.PushRecord(Record(2, kTypeWarning, 2, "Filter pressure high"));
  ASSERT_TRUE(Until([&] { return window->Messages().size() == 2; }));
  window->ShowPage(1);
  window->Housekeeping();
  QImage shot = gui::testing::SaveScreenshot(*window, "telvardisplay-no-alarm");
  // The hint and the warning solved with status 2 leave nothing open, hence green.
  EXPECT_EQ(PanelColour(*window, shot), QColor(0, 255, 0));
  EXPECT_EQ(window->AlarmLabel()->text(), "No Alarm");

  engine.PushRecord(Record(3, kTypeWarning, 0, "Tank 2 level low"));
  ASSERT_TRUE(Until([&] { return window->Messages().size() == 3; }));
  window->Housekeeping();
  shot = gui::testing::SaveScreenshot(*window, "telvardisplay-open-warning");
  EXPECT_EQ(PanelColour(*window, shot), QColor(128, 0, 128));
  EXPECT_EQ(window->AlarmLabel()->font().pointSize(), 40) << "16 characters at 900 pixels";

  engine.PushRecord(Record(4, kTypeError, 0, "Compressor 1 tripped: motor protection switch released"));
  ASSERT_TRUE(Until([&] { return window->Messages().size() == 4; }));
  window->Housekeeping();
  shot = gui::testing::SaveScreenshot(*window, "telvardisplay-open-error");
  EXPECT_EQ(PanelColour(*window, shot), QColor(255, 0, 0));
  // With the error open, the font drops to 20 points, where the 16-character warning had 40.
  EXPECT_EQ(window->AlarmLabel()->font().pointSize(), 20);
  EXPECT_EQ(window->AlarmLabel()->textFormat(), Qt::PlainText);
  window->ShowPage(kTreePage);
  gui::testing::SaveScreenshot(*window, "telvardisplay-status-tree");
  // On the tree page the title carries no sheet name. After ShowPage(0) the title carries the name
  // of that page's sheet.
  EXPECT_EQ(window->windowTitle(), "Telvar - Message Display");
  window->ShowPage(0);
  EXPECT_EQ(window->windowTitle(), "Telvar - Message Display - Warning & Error Messages");
}

// Two Housekeeping calls after an error give a single error.wav. StopSound records "stop". Only a
// new error entry plays the sound again, again once over two calls.
TEST_F(DisplayWindowTest, SoundsStopAndStartAgainForNewEntries) {
  ScriptedEngine engine(home.path() / "otvpipe");
  auto window = MakeWindow();
  engine.PushQueueCreated();
  engine.PushRecord(Record(1, kTypeError));
  engine.PushRecord(Record(2, kTypeHint));
  ASSERT_TRUE(Until([&] { return window->Messages().size() == 2; }));
  window->Housekeeping();
  window->Housekeeping();
  window->StopSound();
  engine.PushRecord(Record(3, kTypeError));
  ASSERT_TRUE(Until([&] { return window->Messages().size() == 3; }));
  window->Housekeeping();
  window->Housekeeping();
  EXPECT_EQ(played, (std::vector<std::string>{"error.wav", "stop", "error.wav"}));
}

TEST_F(DisplayWindowTest, ActionMenuAsksAndSendsAllowedReplies) {
  ScriptedEngine engine(home.path() / "otvpipe");
  auto window = MakeWindow();
  engine.PushQueueCreated();
  engine.PushRecord(Record(1, kTypeError));
  engine.PushRecord(Record(2, kTypeWarning, 4));
  engine.PushRecord(Record(3, kTypeError, 2));
  engine.PushRecord(Record(4, kTypeWarning, 4));
  ASSERT_TRUE(Until([&] { return window->Messages().size() == 4; }));
  // Finds a menu item by the caption MenuCaption gives for a reply code, or null when the menu has
  // no such item.
  auto action = [&](int code) {
    for (QAction* item : window->ActionMenu()->actions()) {
      if (item->text().toStdString() == MenuCaption(code)) return item;
    }
    return static_cast<QAction*>(nullptr);
  };

  // Entry 3 has status 2 (solved). Offered alone, it opens no menu.
  EXPECT_FALSE(window->OpenActionMenu({3}, QPoint(10, 10))) << "only a solved alarm: no menu";

  {
    // Every message box is answered Yes, and each request is recorded for inspection.
    gui::ScopedBoxAnswerer answers([](const gui::BoxRequest&) { return QMessageBox::Yes; });
    ASSERT_TRUE(window->OpenActionMenu({1, 2, 3}, QPoint(10, 10)));
    EXPECT_TRUE(action(kReplyAction)->isVisible());
    action(kReplyAction)->trigger();
    ASSERT_EQ(answers.Requests().size(), 1u);
    EXPECT_EQ(answers.Requests()[0].text, "Sure you want to acknowledge all selected alarms?");
    EXPECT_EQ(answers.Requests()[0].icon, gui::BoxIcon::kWarning);
    // Entries 1 and 2 each get code 1. Entry 3, which is solved, is left out although it was
    // selected, and only one question is asked for the whole selection.
    EXPECT_EQ(replies, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}));
    // Entry 1's own status becomes 33. On the error sheet entry 1 is row 1 (row 0 is entry 3), and
    // it shows that status's text.
    EXPECT_EQ(window->Messages().Find(1)->message.status, 33);
    EXPECT_EQ(Cell(*window, TSheet::kErrors, 1, 4), "Action taken reply");
  }
  {
    // Abandon on a rejected alarm sends nothing; "No" sends nothing either.
    gui::ScopedBoxAnswerer answers([](const gui::BoxRequest&) { return QMessageBox::Yes; });
    // Replies from the previous block are cleared, so the checks below see only this block's
    // sends.
    replies.clear();
    ASSERT_TRUE(window->OpenActionMenu({4}, QPoint(10, 10)));
    action(kReplyAbandon)->trigger();
    EXPECT_EQ(answers.Requests().at(0).text, "Sure you want to abandon this alarm?");
    EXPECT_TRUE(replies.empty());
    // From here on boxes are answered No, so confirming "solved" for entry 1 must send nothing.
    answers.AnswerWith(QMessageBox::No);
    ASSERT_TRUE(window->OpenActionMenu({1}, QPoint(10, 10)));
    action(kReplySolved)->trigger();
    EXPECT_TRUE(replies.empty());
  }
  // The menu left open by the last OpenActionMenu is closed before the window is destroyed.
  window->ActionMenu()->close();
}

// Answering No keeps the window open. Two MenuHideClick calls reduce the window and then bring
// back the enlarged geometry. Answering Yes closes the window and leaves its geometry in user.ini.
// With DisableClose set to 1, close is refused without a question.
TEST_F(DisplayWindowTest, ClosingAsksUnlessDisabledAndKeepsGeometry) {
  {
    auto window = MakeWindow();
    window->show();
    gui::ScopedBoxAnswerer answers([](const gui::BoxRequest&) { return QMessageBox::No; });
    // close() returns false because the only question was answered No.
    EXPECT_FALSE(window->close());
    ASSERT_EQ(answers.Requests().size(), 1u);
    EXPECT_EQ(answers.Requests()[0].text, "Do you really want to close the Telvar Display?");
    window->setGeometry(40, 50, 1000, 700);
    ASSERT_EQ(window->geometry(), QRect(40, 50, 1000, 700));
    // Shrinking keeps the enlarged place for later.
    window->MenuHideClick();
    EXPECT_TRUE(window->Reduced());
    EXPECT_EQ(window->width(), kReducedWidth);
    window->MenuHideClick();
    // The second click restores exactly the geometry set before reducing.
    EXPECT_EQ(window->geometry(), QRect(40, 50, 1000, 700));
    answers.AnswerWith(QMessageBox::Yes);
    EXPECT_TRUE(window->close());
  }
  // This is read after the first window's scope has ended, so whatever it wrote on closing is in
  // the file.
  platform::IniFileHive user(home.path() / "user.ini");
  EXPECT_EQ(user.ReadInteger(platform::kTelvarSection, "FormWidth"), 1000);
  EXPECT_EQ(user.ReadInteger(platform::kTelvarSection, "FormLeft"), 40);
  // Written before the next window is made, so that window reads it when it starts.
  user.WriteInteger(platform::kTelvarSection, "DisableClose", 1);
  auto window = MakeWindow();
  EXPECT_EQ(window->geometry(), QRect(40, 50, 1000, 700));
  // An answerer with no function. An empty request list proves no box was shown.
  gui::ScopedBoxAnswerer answers;
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(answers.Requests().empty());
}

// The first window takes the single-instance flag. The program started with TELVAR_HOME set to the
// same folder is a second copy and must exit with 0. The third window finds the flag cleared; the
// fourth finds the third's flag.
TEST_F(DisplayWindowTest, SecondCopyClosesAtOnceAndAThirdStarts) {
  auto first = MakeWindow();
  EXPECT_FALSE(first->IsSecondCopy());
  // A second copy as a program of its own leaves at once with success.
  telvar::testing::ProgramRun run =
      telvar::testing::RunProgram(TELVARDISPLAY_PATH, {}, {{"TELVAR_HOME", home.path().string()},
                                                           {"QT_QPA_PLATFORM", "offscreen"}},
                                  30s);
  // On failure, the child's error output is printed.
  EXPECT_EQ(run.status, 0) << run.err;
  auto third = MakeWindow();
  EXPECT_FALSE(third->IsSecondCopy()) << "the second copy cleared the flag";
  auto fourth = MakeWindow();
  EXPECT_TRUE(fourth->IsSecondCopy());
}

// Each default sound must start with the RIFF/WAVE header: "RIFF" in bytes 0–3 and "WAVE" in bytes
// 8–11. A missing or shorter file leaves the stream false. The program's --help must exit with 0
// and print its usage line.
TEST(DisplayProgram, DefaultSoundsLieBesideTheProgram) {
  const std::filesystem::path folder = std::filesystem::path(TELVARDISPLAY_PATH).parent_path();
  for (const char* name : {"error.wav", "warning.wav", "hint.wav"}) {
    std::ifstream file(folder / name, std::ios::binary);
    std::string head(12, '\0');
    file.read(head.data(), 12);
    EXPECT_TRUE(file && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WAVE") << name;
  }
  const telvar::testing::ProgramRun help = telvar::testing::RunProgram(TELVARDISPLAY_PATH, {"--help"}, {}, 30s);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: telvardisplay"), std::string::npos);
}

// 300 error entries are printed from the sheet on page 1 into a PDF, which must start with "%PDF".
// The first "/Count" entry is read as the page count. The tree page refuses to print.
TEST_F(DisplayWindowTest, PrintsTheSheetShownAndRefusesTheTree) {
  ScriptedEngine engine(home.path() / "otvpipe");
  auto window = MakeWindow();
  engine.PushQueueCreated();
  for (int i = 1; i <= 300; ++i) engine.PushRecord(Record(i, kTypeError));
  ASSERT_TRUE(Until([&] { return window->Messages().size() == 300; }));
  window->ShowPage(1);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  const std::filesystem::path pdf = home.path() / "sheet.pdf";
  printer.setOutputFileName(QString::fromStdString(pdf.string()));
  ASSERT_TRUE(window->PrintPage(printer));
  std::ifstream file(pdf, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // rfind with position 0 matches only at the start, so this checks the prefix.
  EXPECT_EQ(content.rfind("%PDF", 0), 0u);
  const std::size_t count = content.find("/Count ");
  ASSERT_NE(count, std::string::npos);
  // Adding 7 skips the seven characters of "/Count " to reach the number.
  EXPECT_GE(std::atoi(content.c_str() + count + 7), 2) << "300 rows take more than one page";
  window->ShowPage(kTreePage);
  EXPECT_FALSE(window->PrintPage(printer));
}

}  // namespace
}  // namespace telvar::display
