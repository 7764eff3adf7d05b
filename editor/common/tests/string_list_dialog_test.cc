// The selector: what it shows and which index each way of ending it returns.
#include "editor/common/string_list_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

#include <gtest/gtest.h>

#include "gui/testing/screenshots.h"

namespace telvar::editor {
namespace {

// The third line holds a second "=" and the second holds markup, so one table shows where the code
// ends and that the name is kept as written.
const QStringList kDrivers = {QStringLiteral("QX_TELVAR=Native TCP/IP driver"),
                              QStringLiteral("QX_SMS=GSM modem <b>driver</b>"),
                              QStringLiteral("QX_MODBUS=MODBUS=RTU and TCP")};

// Runs SelectFromList and, once its dialog is up, lets `act` end it.
int SelectWith(const QStringList& lines, const std::function<void(TTStringListDlg&)>& act) {
  bool acted = false;
  // A zero-delay timer fires only once an event loop runs, which is the modal loop inside
  // SelectFromList, so the active modal widget is then the selector.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<TTStringListDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // Set before `act`, so a test still learns that the dialog appeared even when its action
    // fails.
    acted = true;
    act(*dialog);
  });
  const int index = SelectFromList(nullptr, QStringLiteral("Select driver"), lines);
  // Fails when the selector returned without ever showing its dialog, since the timer then never
  // ran `act`.
  EXPECT_TRUE(acted);
  return index;
}

QPoint CentreOfRow(TTStringListDlg& dialog, int row) {
  QTreeWidget* list = dialog.List();
  // The centre of the row's visual rectangle is in viewport coordinates, which is where QTest must
  // send the mouse event.
  return list->visualItemRect(list->topLevelItem(row)).center();
}

TEST(SelectorDialog, ShowsTitleAndCodeNameColumns) {
  TTStringListDlg dialog;
  dialog.SetTitle(QStringLiteral("Select driver"));
  dialog.SetLines(kDrivers);
  dialog.show();
  // The window title stays fixed; the text given to SetTitle appears in the dialog's label
  // instead.
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Selector"));
  EXPECT_EQ(dialog.findChild<QLabel*>()->text(), QStringLiteral("Select driver"));
  QTreeWidget* list = dialog.List();
  EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Code"));
  EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Name"));
  // ASSERT rather than EXPECT, because topLevelItem(2) would be null on a shorter list.
  ASSERT_EQ(list->topLevelItemCount(), 3);
  // The code ends at the first "="; the rest, "=" included, is the name.
  EXPECT_EQ(list->topLevelItem(2)->text(0), QStringLiteral("QX_MODBUS"));
  EXPECT_EQ(list->topLevelItem(2)->text(1), QStringLiteral("MODBUS=RTU and TCP"));
  EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("GSM modem <b>driver</b>"));
  gui::testing::SaveScreenshot(dialog, QStringLiteral("editor_selector"));
}

TEST(SelectorDialog, OkAndDoubleClickReturnTheSelectedIndexCancelReturnsMinusOne) {
  struct Case {
    const char* name;
    std::function<void(TTStringListDlg&)> act;
    int expected;
  };
  // The first case selects nothing yet expects 0, so it relies on the first line being selected
  // when the dialog opens.
  const Case cases[] = {
      {"OK on the first line, selected on opening",
       [](TTStringListDlg& d) { d.Buttons()->button(QDialogButtonBox::Ok)->click(); }, 0},
      {"OK after clicking the third line",
       [](TTStringListDlg& d) {
         QTest::mouseClick(d.List()->viewport(), Qt::LeftButton, {}, CentreOfRow(d, 2));
         d.Buttons()->button(QDialogButtonBox::Ok)->click();
       },
       2},
      {"double click on the second line",
       [](TTStringListDlg& d) {
         // A double click arrives after the press and release of its first click.
         QTest::mouseClick(d.List()->viewport(), Qt::LeftButton, {}, CentreOfRow(d, 1));
         QTest::mouseDClick(d.List()->viewport(), Qt::LeftButton, {}, CentreOfRow(d, 1));
       },
       1},
      {"Cancel after choosing a line",
       [](TTStringListDlg& d) {
         QTest::mouseClick(d.List()->viewport(), Qt::LeftButton, {}, CentreOfRow(d, 2));
         // Cancel returns -1 even though a line is selected.
         d.Buttons()->button(QDialogButtonBox::Cancel)->click();
       },
       -1},
      {"Escape", [](TTStringListDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, -1},
  };
  for (const Case& c : cases) {
    // Names the failing case in the message, since every case runs in the same test.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SelectWith(kDrivers, c.act), c.expected);
  }
}

TEST(SelectorDialog, EmptyListIsShownAndOkChoosesNothing) {
  int rows = -1;
  EXPECT_EQ(SelectWith({},
                       [&](TTStringListDlg& d) {
                         // Counted inside `act`, while the dialog still exists; SelectFromList has
                         // closed it by the time it returns.
                         rows = d.List()->topLevelItemCount();
                         d.Buttons()->button(QDialogButtonBox::Ok)->click();
                       }),
            -1);
  EXPECT_EQ(rows, 0);
}

}  // namespace
}  // namespace telvar::editor
