// The shared mechanics of the property dialogs, on a small dialog of the
// test's own: failed edits, the OK sequence's red marks and pages, and the
// serial lists' stored values.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include <functional>
#include <stdexcept>

#include "core/driver_abi.h"
#include "drivers/toolkit/dialogs/property_dialog.h"
#include "drivers/toolkit/dialogs/serial_controls.h"
#include "drivers/toolkit/dialogs/testing/dialog_harness.h"
#include "gui/message_boxes.h"

namespace telvar::dialogs {
namespace {

using testing::Child;
using testing::IsRed;
using testing::PressCancel;
using testing::PressOk;
using testing::TEditBuffers;
using testing::TModalHook;

// A name on the second page of a tab widget, required; Collect can be made
// to throw.
class TNameDialog : public TPropertyDialog {
 public:
  // Builds a two-page tab widget with the name edit on the second page, so the OK test can see
  // that page brought forward. The object names "Pages" and "NameEdit" are what the tests look
  // these widgets up by through Child.
  TNameDialog(const TEditCall& call, std::function<void()> on_collect)
      : TPropertyDialog(call), on_collect_(std::move(on_collect)) {
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("Pages");
    tabs_->addTab(new QWidget(tabs_), "First");
    auto* second = new QWidget(tabs_);
    name_ = new QLineEdit(second);
    name_->setObjectName("NameEdit");
    (new QVBoxLayout(second))->addWidget(name_);
    tabs_->addTab(second, "Second");
    layout->addWidget(tabs_);
    layout->addWidget(MakeButtonRow());
    // The edit starts from the call's document text, so an empty stored document leaves the name
    // empty and the first OK fails validation.
    name_->setText(QString::fromStdString(call.document));
    // Checked and Fail come from the base class. The tests observe only their combined effect:
    // after a failed OK, the edit is red, page index 1 is current, and the dialog stays open.
    Checked(name_);
  }

 protected:
  bool Validate() override { return name_->text().isEmpty() ? Fail(name_) : true; }
  Output Collect() override {
    // The callback runs before any output is built, so a throwing callback ends the edit with
    // nothing written.
    if (on_collect_) on_collect_();
    Output output;
    output.document = ToBytes(name_->text());
    output.summary = "Name:" + output.document;
    output.tag_name = output.document;
    output.type = 2;
    output.category = 3;
    // The tag edit's result is 2, so the OK test can tell that this value, not a fixed success
    // code, reaches Edit's caller.
    output.result = call().kind == EditKind::kTag ? 2 : 7;
    return output;
  }

 private:
  std::function<void()> on_collect_;
  QTabWidget* tabs_;
  QLineEdit* name_;
};

// Sends one edit kind to its matching Make…Call, with empty input documents and the buffers'
// storage as outputs. Only the tag call receives tag_name, type and category. A value outside the
// four kinds gives -1.
int Edit(EditKind kind, TEditBuffers& buffers, const DialogFactory& make) {
  switch (kind) {
    case EditKind::kDriver: return RunEdit(MakeDriverCall("", buffers.properties.data(), buffers.summary.data()), make);
    case EditKind::kMonitor:
      return RunEdit(MakeMonitorCall("", "", buffers.properties.data(), buffers.summary.data()), make);
    case EditKind::kTag:
      return RunEdit(MakeTagCall("", "", "", 1, buffers.properties.data(), buffers.summary.data(),
                                 buffers.tag_name.data(), &buffers.type, &buffers.category),
                     make);
    case EditKind::kRecipient:
      return RunEdit(MakeRecipientCall("", "", buffers.properties.data(), buffers.summary.data()), make);
  }
  return -1;
}

struct KindCase {
  EditKind kind;
  const char* box;
};
// Pairs each kind with the exact box prefix the failure test expects; the exception's what() text
// follows the prefix.
const KindCase kKinds[] = {
    {EditKind::kDriver, "Failed to edit driver properties, Exception: "},
    {EditKind::kMonitor, "Failed to edit monitor properties, Exception: "},
    {EditKind::kTag, "Failed to edit tag properties, Exception: "},
    {EditKind::kRecipient, "Failed to edit recipient properties, Exception: "},
};

TEST(DriverDialogs, AnEditThatFailsShowsItsBoxAndWritesNothing) {
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.box);
    TEditBuffers buffers("stored", "tag");
    // Type is set to 3 so that the tag edit's result of 3 can be told apart from the 0 that the
    // other kinds return.
    buffers.type = 3;
    // A snapshot of every buffer byte, compared afterwards to show that the failed edit wrote
    // nothing.
    const std::vector<char> before = buffers.Bytes();
    gui::ScopedBoxAnswerer boxes;
    // The factory throws before any dialog exists, so the only visible effects are the single box
    // and the result.
    const int result = Edit(c.kind, buffers, [](const TEditCall&) -> std::unique_ptr<TPropertyDialog> {
      throw std::runtime_error("no memory for the dialog");
    });
    // The tag edit answers with the value in its type place.
    EXPECT_EQ(result, c.kind == EditKind::kTag ? 3 : 0);
    EXPECT_TRUE(buffers.Bytes() == before);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text.toStdString(), std::string(c.box) + "no memory for the dialog");
  }
}

TEST(DriverDialogs, AnExceptionOnOkEndsTheEditWithoutWriting) {
  TEditBuffers buffers("stored");
  const std::vector<char> before = buffers.Bytes();
  gui::ScopedBoxAnswerer boxes;
  // The hook presses OK once. Collect then throws "disk full", so the edit ends with one box and a
  // result of 0.
  TModalHook hook([](QDialog& dialog) { PressOk(dialog); });
  const int result = Edit(EditKind::kMonitor, buffers, [](const TEditCall& call) {
    return std::make_unique<TNameDialog>(call, [] { throw std::runtime_error("disk full"); });
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(buffers.Bytes() == before);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "Failed to edit monitor properties, Exception: disk full");
}

TEST(DriverDialogs, OkMarksTheFirstFailingControlShowsItsPageAndWritesAllOutputs) {
  TEditBuffers buffers("", "old name");
  // The first OK meets an empty name and fails. After "Pump" is typed, the second OK passes
  // Validate, and Collect fills every output: the document, "Name:Pump", the tag name, type 2,
  // category 3 and result 2.
  TModalHook hook([](QDialog& dialog) {
    PressOk(dialog);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(IsRed(Child<QLineEdit>(dialog, "NameEdit")));
    EXPECT_EQ(Child<QTabWidget>(dialog, "Pages").currentIndex(), 1);
    Child<QLineEdit>(dialog, "NameEdit").setText("Pump");
    PressOk(dialog);
  });
  EXPECT_EQ(Edit(EditKind::kTag, buffers,
                 [](const TEditCall& call) { return std::make_unique<TNameDialog>(call, nullptr); }),
            2);
  EXPECT_EQ(buffers.Properties(), "Pump");
  EXPECT_EQ(buffers.Summary(), "Name:Pump");
  EXPECT_EQ(buffers.TagName(), "Pump");
  EXPECT_EQ(buffers.type, 2);
  EXPECT_EQ(buffers.category, 3);
}

TEST(DriverDialogs, SerialListsStoreTheirIndexesAndKeepValuesTheyDoNotList) {
  QWidget parent;
  auto* form = new QFormLayout(&parent);
  TSerialLineControls line(&parent, form, "Line");
  SerialLineCodes codes;
  codes.baudrate = 115200;
  codes.databits = 7;
  codes.parity = 3;
  codes.stopbits = 1;
  codes.handshake = 3;
  // Codes are shown as list entries: parity 3 as "Mark", stopbits 1 as "1.5" and handshake 3 as
  // "RTS toggle".
  line.Set("/dev/pts/9", codes);
  EXPECT_EQ(line.parity()->currentText(), "Mark");
  EXPECT_EQ(line.stopbits()->currentText(), "1.5");
  EXPECT_EQ(line.handshake()->currentText(), "RTS toggle");
  EXPECT_EQ(line.Port(), "/dev/pts/9");

  // Picking entries by text gives back their codes: "Even" and "Hardware (RTS/CTS)" both give 2,
  // and baud "110" gives the rate 110 itself. Databits and stopbits were not touched, so they keep
  // 7 and 1.
  line.parity()->setCurrentText("Even");
  line.handshake()->setCurrentText("Hardware (RTS/CTS)");
  line.baud()->setCurrentText("110");
  SerialLineCodes chosen = line.Codes();
  EXPECT_EQ(chosen.parity, 2);
  EXPECT_EQ(chosen.handshake, 2);
  EXPECT_EQ(chosen.baudrate, 110);
  EXPECT_EQ(chosen.databits, 7);
  EXPECT_EQ(chosen.stopbits, 1);

  // A document written by hand keeps what it says.
  SerialLineCodes odd;
  // None of these values appears in the lists, yet Codes returns each of them unchanged after Set.
  odd.baudrate = 31250;
  odd.databits = 9;
  odd.parity = 7;
  odd.stopbits = 5;
  odd.handshake = 9;
  line.Set("COM1", odd);
  const SerialLineCodes kept = line.Codes();
  EXPECT_EQ(kept.baudrate, 31250);
  EXPECT_EQ(kept.databits, 9);
  EXPECT_EQ(kept.parity, 7);
  EXPECT_EQ(kept.stopbits, 5);
  EXPECT_EQ(kept.handshake, 9);
}

}  // namespace
}  // namespace telvar::dialogs
