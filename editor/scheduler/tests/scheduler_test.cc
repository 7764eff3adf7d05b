/*
 * Tests drive the TScheduler window through a fake clock set to a Wednesday morning and the
 * schedule text that SetUp loads. Clicks, key presses and right clicks on the hour table step cell
 * states or show their text, and bracket pages check entered times. The profile and link controls
 * copy brackets between subjects, and the questions asked on close decide whether the saved
 * schedule text changes. Message boxes are answered by a ScopedBoxAnswerer, and its recorded
 * requests are compared with exact titles and texts. Most tests open a subject and show the window
 * before clicking, because cell centres need a laid-out view.
 */
#include "editor/scheduler/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include "editor/scheduler/bracket_page.h"
#include "editor/scheduler/hour_table_view.h"
#include "gui/message_boxes.h"
#include "gui/testing/screenshots.h"
#include "testing/fake_clock.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;

// "Today" is Wednesday 2024-01-03, 09:30. W works Monday to Friday
// 08:00-17:00 and is a profile that L links to; V, a profile too, covers
// weekends; X has no brackets and one manually scheduled hour (today 20:00).
constexpr const char* kText =
    "[W]\nName=Workdays\nTrig=0\nIsProfile=1\nEnabled0=1\nToSave0=1\nDuration0=5\nFrequency0=1\n"
    "StartDate0=2024/01/01\nStartTime0=08:00:00\nEndTime0=17:00:00\n"
    "MT0=B_2024/01/04 10:00:00\nMT1=C_2024/01/06 12:00:00\n"
    "[L]\nName=Linked recipient\nTrig=0\nLnkTo=W\n"
    "[V]\nName=Weekends\nTrig=0\nIsProfile=1\nEnabled0=1\nToSave0=1\nDuration0=2\nStartDate0=2024/01/06\n"
    "[X]\nName=Night watch\nTrig=0\nMT0=C_2024/01/03 20:00:00\n";

// Joins the title and text of every recorded box request as "title: text", in the order asked, so
// a test can check the whole sequence of questions with ElementsAre.
std::vector<QString> Texts(const gui::ScopedBoxAnswerer& boxes) {
  std::vector<QString> texts;
  for (const gui::BoxRequest& request : boxes.Requests()) texts.push_back(request.title + ": " + request.text);
  return texts;
}

// Members are built in declaration order. clock_ exists before window_ is constructed with it, and
// boxes_ is built before window_ and destroyed after it.
class SchedulerWindowTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp ends the test before its body runs, so no test works on a schedule that
  // failed to load.
  void SetUp() override { ASSERT_TRUE(window_.LoadSchedule(std::string(kText))); }

  // Showing the window and processing events lays the hour table out, which Click needs because it
  // computes cell centres from the view's geometry.
  void Open(const char* id) {
    ASSERT_TRUE(window_.OpenSubject(id));
    window_.show();
    QApplication::processEvents();
  }
  // Rows are hours and columns are days counted from today, with column 0 today. The right button
  // only asks for the cell's state text; it does not step the cell.
  void Click(int hour, int column, Qt::MouseButton button = Qt::LeftButton) {
    editor::THourTableView* view = window_.HourTable();
    QTest::mouseClick(view->viewport(), button, {}, view->CellCentre(hour, column));
  }
  // Types a time into a field and finishes the edit.
  static void EnterTime(QTimeEdit* edit, QTime time) {
    // The focus comes first so the Return key reaches this edit and commits the typed time through
    // the page's normal edit handling.
    edit->setFocus();
    edit->setTime(time);
    QTest::keyClick(edit, Qt::Key_Return);
  }

  testing::FakeClock clock_{testing::LocalTime(2024, 1, 3, 9, 30)};
  gui::ScopedBoxAnswerer boxes_;
  TScheduler window_{nullptr, clock_};
};

TEST_F(SchedulerWindowTest, ClicksStepCellsAndRightClickNamesTheState) {
  Open("W");
  // Today 20:00 is free: two clicks make it free again.
  Click(20, 0);
  EXPECT_EQ(window_.CellState(20, 0), THourState::kManualOn);
  Click(20, 0);
  EXPECT_EQ(window_.CellState(20, 0), THourState::kFree);
  // Today 10:00 lies in the bracket: three clicks go round to where it was.
  std::vector<THourState> states;
  for (int i = 0; i < 3; ++i) {
    Click(10, 0);
    states.push_back(window_.CellState(10, 0));
  }
  // A bracket hour steps first to manual off, then manual on, and the third click returns it to
  // the bracket. A free hour needs only two steps.
  EXPECT_THAT(states, ElementsAre(THourState::kManualOff, THourState::kManualOn, THourState::kBracket));

  // A selection of several cells steps each of them.
  editor::THourTableView* view = window_.HourTable();
  // Rows 7 and 8 of today are selected together. 07:00 is before W's 08:00 start, so it goes from
  // free to manual on; 08:00 is inside the bracket, so it goes to manual off.
  view->selectionModel()->select(QItemSelection(view->model()->index(7, 0), view->model()->index(8, 0)),
                                 QItemSelectionModel::Select);
  QTest::keyClick(view, Qt::Key_Space);
  EXPECT_EQ(window_.CellState(7, 0), THourState::kManualOn);
  EXPECT_EQ(window_.CellState(8, 0), THourState::kManualOff);

  struct Case {
    int hour, column;
    const char* text;
  };
  // Each label holds the column's date, the hour and the state text. Tomorrow 09:00 is a plain
  // bracket hour because W's manual entry for tomorrow is at 10:00. Column 83 is the last of the
  // 84 day columns.
  const Case cases[] = {{7, 0, "03-Jan-24 Hour: 7: Hour manually scheduled"},
                        {8, 0, "03-Jan-24 Hour: 8: Hour descheduled"},
                        {9, 1, "04-Jan-24 Hour: 9: Hour scheduled in time bracket"},
                        {3, 83, "26-Mar-24 Hour: 3: Hour free"}};
  for (const Case& c : cases) {
    // scrollTo brings the cell into the viewport first, because CellCentre is in viewport
    // coordinates and a far column would otherwise lie outside it.
    view->scrollTo(view->model()->index(c.hour, c.column));
    Click(c.hour, c.column, Qt::RightButton);
    EXPECT_EQ(window_.StateLabel()->text(), c.text);
  }
  EXPECT_EQ(window_.CellState(3, 83), THourState::kFree);  // the right click changed nothing
  // A click far right steps that cell and leaves the view where it was.
  const int scrolled = view->horizontalScrollBar()->value();
  // Reaching column 83 must have scrolled the view, or the check that the position is kept after
  // the click would prove nothing.
  ASSERT_GT(scrolled, 0);
  Click(3, 83);
  EXPECT_EQ(window_.CellState(3, 83), THourState::kManualOn);
  // Stepping a cell must not reset the horizontal scroll position.
  EXPECT_EQ(view->horizontalScrollBar()->value(), scrolled);
  // Every step above changed the working copy, so the window reports it as changed.
  EXPECT_TRUE(window_.WorkingCopyChanged());
}

// X has no brackets, so bracket page 1 starts at 00:00. An end of 08:00 is accepted, while a start
// of 18:00 would come after that end and is refused.
TEST_F(SchedulerWindowTest, ScheduleModeRefusesEighteenToEight) {
  Open("X");
  window_.BracketTabs()->setCurrentIndex(1);
  editor::TBracketPage* page = window_.BracketPage(1);
  EnterTime(page->EndTimeEdit(), QTime(8, 0));
  // The accepted end time reaches the working copy as soon as the edit is finished.
  EXPECT_EQ(FormatTime(TimeOf(window_.WorkingCopy().brackets[1].end)), "08:00:00");
  EnterTime(page->StartTimeEdit(), QTime(18, 0));
  EXPECT_THAT(Texts(boxes_), ElementsAre("Scheduler: Invalid time range!"));
  EXPECT_EQ(page->StartTimeEdit()->time(), QTime(0, 0));  // shown undone
  EXPECT_EQ(FormatTime(TimeOf(window_.WorkingCopy().brackets[1].start)), "00:00:00");
  // The refusal also leaves this last-error value on the window.
  EXPECT_EQ(window_.GetLastError(), 29);
}

TEST_F(SchedulerWindowTest, ClosingAsksAndNoLeavesTheTextUnchanged) {
  // The properties editor's sequence, answered No, then Cancel and Yes.
  std::string before;
  // The schedule text before any edit, compared later with the text after each close.
  ASSERT_TRUE(window_.SaveSchedule(before));
  // On X, today 20:00 holds X's one manual hour, so this click takes that hour away. The close
  // button then triggers the save question.
  auto edit_and_close = [&] {
    Click(20, 0);
    window_.CloseButton()->click();
  };
  boxes_.AnswerWith(QMessageBox::No);
  // VisualizeSchedule does not return until the window closes, so the edit is queued on a zero
  // timer that fires inside the window's own event loop. The call returns 0 when nothing was
  // saved.
  QTimer::singleShot(0, &window_, edit_and_close);
  EXPECT_EQ(window_.VisualizeSchedule("X", QStringLiteral("Schedule of X")), 0);
  EXPECT_THAT(Texts(boxes_), ElementsAre("Scheduler: Do you want to save changes!"));
  EXPECT_EQ(boxes_.Requests()[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  std::string after;
  ASSERT_TRUE(window_.SaveSchedule(after));
  // The answer No throws the edit away: the saved text is byte for byte the same and the window
  // does not report a change.
  EXPECT_EQ(after, before);
  EXPECT_FALSE(window_.IsChanged());

  // Cancel keeps the window open with the edit; Yes then takes it.
  bool stayed_open = false;
  boxes_.AnswerWith(QMessageBox::Cancel);
  // Cancel keeps the window open with its edit, so the lambda checks that state, switches the
  // answer to Yes and closes a second time to take the edit.
  QTimer::singleShot(0, &window_, [&] {
    edit_and_close();
    stayed_open = window_.isVisible() && window_.WorkingCopyChanged();
    boxes_.AnswerWith(QMessageBox::Yes);
    window_.close();
  });
  EXPECT_EQ(window_.VisualizeSchedule("X", QStringLiteral("Schedule of X")), 1);
  EXPECT_TRUE(stayed_open);
  EXPECT_TRUE(window_.IsChanged());
  ASSERT_TRUE(window_.SaveSchedule(after));
  EXPECT_NE(after, before);
  // With the edit saved, X no longer has its manual hour, so it is not active at 20:30 on that
  // day.
  EXPECT_FALSE(window_.IsSubjectActive("X", EncodeDate(2024, 1, 3) + EncodeTime(20, 30, 0)));

  // Without edits the window closes without a question.
  boxes_.AnswerWith(QMessageBox::Yes);
  // No new box request appears after this count when a window without edits is closed.
  const std::size_t asked = boxes_.Requests().size();
  QTimer::singleShot(0, &window_, [&] { window_.close(); });
  EXPECT_EQ(window_.VisualizeSchedule("X", QStringLiteral("Schedule of X")), 0);
  EXPECT_EQ(boxes_.Requests().size(), asked);
}

// W is a profile and L links to it, so the attempt to clear the profile mark is refused. The box
// and the working copy both stay marked.
TEST_F(SchedulerWindowTest, ProfileMarkAndLinks) {
  Open("W");
  EXPECT_TRUE(window_.ProfileBox()->isChecked());
  window_.ProfileBox()->click();
  EXPECT_THAT(Texts(boxes_),
              ElementsAre("Scheduler: 'Profile' may not be 'Un-profiled' when other subjects are linked to it!"));
  EXPECT_TRUE(window_.ProfileBox()->isChecked());
  EXPECT_TRUE(window_.WorkingCopy().is_profile);

  // X links to W: asked first; No leaves it alone, Yes copies W's brackets.
  Open("X");
  // Only the subjects marked as profiles are offered, each as "id=name"; L and X are not.
  ASSERT_EQ(window_.ProfileChoice()->count(), 2);
  EXPECT_EQ(window_.ProfileChoice()->itemText(0), "W=Workdays");
  EXPECT_EQ(window_.ProfileChoice()->itemText(1), "V=Weekends");
  boxes_.AnswerWith(QMessageBox::No);
  // The link question is answered No, so the box stays unchecked and X's noon hour stays free.
  window_.LinkBox()->click();
  EXPECT_FALSE(window_.LinkBox()->isChecked());
  EXPECT_EQ(window_.CellState(12, 0), THourState::kFree);
  boxes_.AnswerWith(QMessageBox::Yes);
  window_.LinkBox()->click();
  EXPECT_TRUE(window_.LinkBox()->isChecked());
  EXPECT_EQ(window_.WorkingCopy().linked_to, "W");
  // After Yes, X takes W's weekday 08:00-17:00 bracket, so today's noon becomes a bracket hour.
  EXPECT_EQ(window_.CellState(12, 0), THourState::kBracket);
  // While linked, the bracket pages belong to the profile and cannot be edited here.
  EXPECT_FALSE(window_.BracketPage(0)->EnableBox()->isEnabled());  // the profile's brackets
  EXPECT_EQ(Texts(boxes_).back(),
            "Scheduler: Do you really want to link?\nExisting time bracket settings will be overwritten!");
  // Another profile while linked: asked again.
  window_.ProfileChoice()->setCurrentIndex(1);
  // In Qt, setCurrentIndex does not emit activated, which is sent only for user choices, so the
  // test emits it to reach the window's handler.
  emit window_.ProfileChoice()->activated(1);
  EXPECT_EQ(Texts(boxes_).back(),
            "Scheduler: Do you really want to change profile?\nExisting time bracket settings will be overwritten!");
  EXPECT_EQ(window_.WorkingCopy().linked_to, "V");
  // V covers weekends only: today, a Wednesday, becomes free at noon, and column 3, the Saturday,
  // is now in the bracket.
  EXPECT_EQ(window_.CellState(12, 0), THourState::kFree);
  EXPECT_EQ(window_.CellState(12, 3), THourState::kBracket);
  // A second click on the link box unlinks X, and the bracket pages can be edited again.
  window_.LinkBox()->click();
  EXPECT_TRUE(window_.WorkingCopy().linked_to.empty());
  EXPECT_TRUE(window_.BracketPage(0)->EnableBox()->isEnabled());

  // Reset after a Yes: default brackets, no manual hours.
  window_.ResetButton()->click();
  EXPECT_EQ(Texts(boxes_).back(), "Scheduler: Accept to reset manually scheduled hours?");
  EXPECT_EQ(window_.CellState(20, 0), THourState::kBracket);
  EXPECT_EQ(window_.CellState(3, 83), THourState::kBracket);
}

TEST_F(SchedulerWindowTest, TriggerModeTitlesAndAFollowingEndTime) {
  // A fresh window, rather than the fixture's, takes the work mode before any subject is added. It
  // still uses the fixture's clock.
  TScheduler window(nullptr, clock_);
  ASSERT_TRUE(window.SetWorkMode(kTriggerMode));
  ASSERT_TRUE(window.AddSubject("T1", "Pump start"));
  ASSERT_TRUE(window.OpenSubject("T1"));
  window.show();
  // Tabs are titled from 1, so index 7 is "Rep. trig 8".
  EXPECT_EQ(window.BracketTabs()->tabText(7), "Rep. trig 8");
  editor::TBracketPage* page = window.BracketPage(0);
  EXPECT_EQ(page->EnableBox()->text(), "Enable repetitive trigger");
  // In trigger mode the end time cannot be edited; it follows the start.
  EXPECT_FALSE(page->EndTimeEdit()->isEnabled());
  EnterTime(page->StartTimeEdit(), QTime(23, 0));
  // A start of 23:00 moves the end to 23:59 on its own, and no box is raised for it.
  EXPECT_EQ(page->EndTimeEdit()->time(), QTime(23, 59));
  EXPECT_TRUE(boxes_.Requests().empty());
  // Saved for a person to look at; nothing is compared with the image.
  gui::testing::SaveScreenshot(window, QStringLiteral("scheduler_trigger_mode"));
}

TEST_F(SchedulerWindowTest, NewDayMovesTheTableOn) {
  Open("W");
  window_.BracketTabs()->setCurrentIndex(4);
  auto header = [&](int column) {
    return window_.HourTable()->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
  };
  // Column headers read as date, two spaces, then the weekday name.
  EXPECT_EQ(header(0), "03-Jan-24  Wednesday");
  // W's entry for tomorrow 10:00 makes that cell manual off in column 1.
  EXPECT_EQ(window_.CellState(10, 1), THourState::kManualOff);
  // Four seconds past midnight puts the clock on the next day.
  clock_.SetWallTime(testing::LocalTime(2024, 1, 4, 0, 0, 4));
  // Tick notices the new day: the table moves on by one column, so tomorrow's manual-off hour is
  // now in column 0, and the selected bracket tab returns to the first.
  window_.Tick();
  EXPECT_EQ(header(0), "04-Jan-24  Thursday");
  EXPECT_EQ(window_.CellState(10, 0), THourState::kManualOff);
  EXPECT_EQ(window_.BracketTabs()->currentIndex(), 0);
}

TEST_F(SchedulerWindowTest, ScreenshotShowsTheGridAndItsLegend) {
  ASSERT_TRUE(window_.OpenSubject("W"));
  window_.setWindowTitle(QStringLiteral("Schedule of W"));
  // The resize is done before show so the first layout already has the full width.
  window_.resize(1720, 900);  // a screen wide enough for all 84 days
  window_.show();
  QApplication::processEvents();
  Click(20, 0);  // manual on, outside the bracket
  Click(11, 1);  // manual off inside the bracket
  // The returned image is the one compared below.
  const QImage image = gui::testing::SaveScreenshot(window_, QStringLiteral("scheduler_window"));
  // The cells show their state colours.
  editor::THourTableView* view = window_.HourTable();
  auto colour_at = [&](int hour, int column) {
    // Samples a point 5 pixels up and left of the cell centre, mapped from viewport to window
    // coordinates.
    const QPoint at = view->viewport()->mapTo(&window_, view->CellCentre(hour, column) + QPoint(-5, -5));
    // The image is in device pixels while the mapped point is in logical ones, so the point is
    // scaled by the device pixel ratio. The mask drops the alpha byte so the value compares with a
    // plain RGB colour.
    return image.pixelColor(at * image.devicePixelRatio()).rgb() & 0xFFFFFF;
  };
  EXPECT_EQ(colour_at(12, 0), HourStateColour(THourState::kBracket));
  EXPECT_EQ(colour_at(20, 0), HourStateColour(THourState::kManualOn));
  EXPECT_EQ(colour_at(11, 1), HourStateColour(THourState::kManualOff));
  EXPECT_EQ(colour_at(12, 3), HourStateColour(THourState::kManualOn));  // Saturday, from the text
  // 02:00 today is outside W's bracket and has no manual entry.
  EXPECT_EQ(colour_at(2, 0), HourStateColour(THourState::kFree));
}

}  // namespace
}  // namespace telvar
