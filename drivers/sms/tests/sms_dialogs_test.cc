// The SMS driver's property dialogs, opened through QX_SMS.so's edit exports
// as the editor opens them (the module forwards to QX_SMS_dialogs.so), with
// the link tests against the modem simulator on a pseudo-terminal.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>

#include <QCursor>
#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/sms/pdu.h"
#include "drivers/sms/sms_documents.h"
#include "drivers/toolkit/dialogs/testing/dialog_harness.h"
#include "gui/message_boxes.h"
#include "platform/clock.h"
#include "testing/modem/modem_simulator.h"

namespace telvar::sms {
namespace {

using namespace dialogs::testing;

// Built once on first use and kept for the whole run, so every test opens its dialogs through the
// same module object.
const TDriverModule& Module() {
  static const TDriverModule module(QX_SMS_MODULE);
  return module;
}

// Only the scripting switch and the driver script are set; every other driver field keeps its
// default. The script given here is loaded ahead of the monitor's script in the pre-process test,
// which is why its `prefix` variable is visible there.
std::string DriverDocument(bool scripting, const std::string& script = "") {
  DriverProperties p;
  p.script_enable = scripting;
  p.script = script;
  return WriteDriverDocument(p);
}

using Edit = dialogs::EditKind;

// One edit as the editor makes it; the tag's level depth is 2.
int RunEdit(Edit edit, TEditBuffers& buffers, const std::string& driver_document = DriverDocument(true)) {
  // Passes an empty string as the fourth argument and depth 2, the level directly under a monitor.
  // Depth 2 is the only depth at which HEARTBEAT is offered as a tag type (see
  // HeartbeatTagsOnlyOnTheLevelUnderTheMonitor). A cancelled dialog returns 0.
  return Module().Edit(edit, buffers, driver_document, "", 2);
}

// Every line setting differs from its default, so an unchanged OK proves that each of them
// survives the dialog. The interval is stored as a fraction of a day: 60 / 86400.0 is one minute.
std::string SerialDriverDocument() {
  DriverProperties p;
  p.line.com = "ttyS1";
  p.line.baudrate = 19200;
  p.line.databits = 7;
  p.line.parity = 2;
  p.line.stopbits = 2;
  p.line.handshake = 2;
  p.provider = "+4917000";
  p.interval = 60 / 86400.0;
  p.script_enable = true;
  p.script = "var prefix = 'X';";
  return WriteDriverDocument(p);
}

// An empty port selects the TCP link, so the summary shows "Host: gw.example:4001" and an empty
// SMSC.
std::string TcpDriverDocument() {
  DriverProperties p;
  p.line.com = "";
  p.host = "gw.example";
  p.tcpport = 4001;
  return WriteDriverDocument(p);
}

std::string MonitorDocument() {
  MonitorProperties p;
  p.phone = "+4917612345";
  p.script_enable = true;
  p.script = "return sIncomingMessage.toUpperCase();";
  return WriteMonitorDocument(p);
}

// The filter contains a quoted phrase, so the round-trip also covers quoting. Type 7 is passed by
// the test that needs a type missing from the type list.
std::string TagDocument(int type = 1) {
  MonitorTagProperties p;
  p.type = type;
  p.category = 2;
  p.single = true;
  p.filter.SetText("pump \"high level\"");
  p.solve_filter.SetText("OK");
  p.forward = "Pump alarm <1>";
  p.reply = "received";
  return WriteTagDocument(p);
}

// The plain recipient carries heartbeat text and flags 254. The fixed one carries alarm and solve
// texts plus the three flags above. Both set a reply script while leaving its enable switch at its
// default, so the script text must be kept even though it is not enabled.
std::string RecipientDocument(bool fixed = false) {
  RecipientProperties p;
  p.phone = "0171 555";
  if (fixed) {
    p.fixedtext = true;
    p.flags = kRecipientAlways | kRecipientSolved | kRecipientCancelled;
    p.alarmtext = "PUMP ON";
    p.solvetext = "PUMP OFF";
  } else {
    p.heartbeat = "alive";
    p.flags = 254;
  }
  p.format_script_enable = true;
  p.format_script = "return sOutputMessage + '!';";
  p.reply_script = "return 'kept while disabled';";
  return WriteRecipientDocument(p);
}

TEST(SmsDialogs, OkWithoutChangesGivesTheSameDocumentSummaryAndResult) {
  struct Case {
    const char* name;
    Edit edit;
    std::string document;
    std::string summary;
    int result;
  };
  const Case cases[] = {
      {"sms_driver_serial", Edit::kDriver, SerialDriverDocument(), "Port: ttyS1,19200, SMSC:+4917000", 21},
      {"sms_driver_tcp", Edit::kDriver, TcpDriverDocument(), "Host: gw.example:4001, SMSC:", 21},
      {"sms_monitor", Edit::kMonitor, MonitorDocument(), "Phone#:+4917612345", 2},
      {"sms_tag", Edit::kTag, TagDocument(), "Filter:pump \"high level\"", 1},
      {"sms_recipient", Edit::kRecipient, RecipientDocument(), "Phone:0171 555", 254},
      {"sms_recipient_fixed", Edit::kRecipient, RecipientDocument(true), "Phone:0171 555", 98},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument fills the tag-name buffer. It is checked back as "Pump" for the tag
    // case.
    TEditBuffers buffers(c.document, "Pump");
    // The hook runs its callback when the dialog becomes modal. The callback acts on the dialog
    // from inside the Edit call, so every expectation made in it is checked while the dialog is
    // still open.
    TModalHook hook([&](QDialog& dialog) {
      Screenshot(dialog, c.name);
      PressOk(dialog);
    });
    EXPECT_EQ(RunEdit(c.edit, buffers), c.result);
    EXPECT_EQ(buffers.Properties(), c.document);
    EXPECT_EQ(buffers.Summary(), c.summary);
    // Only the tag edit fills the name, type and category buffers. Type 1 and category 2 come from
    // TagDocument().
    if (c.edit == Edit::kTag) {
      EXPECT_EQ(buffers.TagName(), "Pump");
      EXPECT_EQ(buffers.type, 1);
      EXPECT_EQ(buffers.category, 2);
    }
  }
}

TEST(SmsDialogs, CancelAfterEditsLeavesEveryBufferAsItWas) {
  struct Case {
    Edit edit;
    std::string document;
    const char* edited;
  };
  const Case cases[] = {{Edit::kDriver, SerialDriverDocument(), "ProviderEdit"},
                        {Edit::kMonitor, MonitorDocument(), "PhoneEdit"},
                        {Edit::kTag, TagDocument(), "TagNameEdit"},
                        {Edit::kRecipient, RecipientDocument(), "PhoneEdit"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edited);
    TEditBuffers buffers(c.document, "Pump");
    // One summary byte is spoiled before the snapshot. A cancel that rewrote the summary, even
    // with the same text, would then show up as a difference.
    buffers.summary[3] = 'x';
    const std::vector<char> before = buffers.Bytes();
    TModalHook hook([&](QDialog& dialog) {
      Child<QLineEdit>(dialog, c.edited).setText("changed");
      PressCancel(dialog);
    });
    // Cancel must return 0 after an edit, and leave every byte of every buffer as it was.
    EXPECT_EQ(RunEdit(c.edit, buffers), 0);
    EXPECT_TRUE(buffers.Bytes() == before);
  }
}

TEST(SmsDialogs, RequiredFieldsAndRangesTurnRedAndKeepTheDialogOpen) {
  struct Case {
    const char* what;
    Edit edit;
    std::string document;
    std::function<void(QDialog&)> change;
    const char* red;
  };
  // These build the change action for each case. The lambda captures the name and text by value,
  // so each action outlives the helper call that made it.
  auto set_text = [](const char* name, const char* text) {
    return [=](QDialog& d) { Child<QLineEdit>(d, name).setText(text); };
  };
  auto set_spin = [](const char* name, int value) {
    return [=](QDialog& d) { Child<QSpinBox>(d, name).setValue(value); };
  };
  // The range cases sit just outside the accepted values: port 0 and 65536, interval 0 and 3601.
  // Host " " shows that blank text counts as empty. Type 7 needs no change at all: it is flagged
  // red because it is not in the list.
  const Case cases[] = {
      {"serial port", Edit::kDriver, SerialDriverDocument(),
       [](QDialog& d) { Child<QComboBox>(d, "PortCB").setEditText(""); }, "PortCB"},
      {"gateway host", Edit::kDriver, TcpDriverDocument(), set_text("HostEdit", " "), "HostEdit"},
      {"gateway port 0", Edit::kDriver, TcpDriverDocument(), set_spin("TcpPortSpin", 0), "TcpPortSpin"},
      {"gateway port 65536", Edit::kDriver, TcpDriverDocument(), set_spin("TcpPortSpin", 65536), "TcpPortSpin"},
      {"interval 0", Edit::kDriver, TcpDriverDocument(), set_spin("IntervalSpin", 0), "IntervalSpin"},
      {"interval 3601", Edit::kDriver, TcpDriverDocument(), set_spin("IntervalSpin", 3601), "IntervalSpin"},
      {"monitor phone", Edit::kMonitor, MonitorDocument(), set_text("PhoneEdit", ""), "PhoneEdit"},
      {"tag name", Edit::kTag, TagDocument(), set_text("TagNameEdit", ""), "TagNameEdit"},
      {"filter of a single tag", Edit::kTag, TagDocument(), set_text("FilterEdit", ""), "FilterEdit"},
      {"type not in the list", Edit::kTag, TagDocument(7), [](QDialog&) {}, "TypeCB"},
      {"recipient phone", Edit::kRecipient, RecipientDocument(), set_text("PhoneEdit", ""), "PhoneEdit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TEditBuffers buffers(c.document, "Pump");
    const std::vector<char> before = buffers.Bytes();
    TModalHook hook([&](QDialog& dialog) {
      c.change(dialog);
      PressOk(dialog);
      // A failed OK must leave the dialog open with the offending widget red. The following Cancel
      // then returns 0 with the buffers untouched.
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_TRUE(IsRed(Child<QWidget>(dialog, c.red)));
      if (c.edit == Edit::kTag && std::string(c.red) == "FilterEdit") Screenshot(dialog, "sms_tag_filter_required");
      PressCancel(dialog);
    });
    EXPECT_EQ(RunEdit(c.edit, buffers), 0);
    EXPECT_TRUE(buffers.Bytes() == before);
  }
  // A filter is not required of a tag that is not single, and the red goes
  // with the next OK.
  TEditBuffers buffers(TagDocument(), "Pump");
  // The first OK turns the empty filter red. Unchecking "single" makes the filter optional, so the
  // second OK closes the dialog and clears the red. The tag result is its type, 1.
  TModalHook hook([&](QDialog& dialog) {
    Child<QLineEdit>(dialog, "FilterEdit").setText("");
    PressOk(dialog);
    Child<QCheckBox>(dialog, "SingleCheck").setChecked(false);
    PressOk(dialog);
    EXPECT_FALSE(IsRed(Child<QWidget>(dialog, "FilterEdit")));
  });
  EXPECT_EQ(RunEdit(Edit::kTag, buffers), 1);
  const MonitorTagProperties stored = ReadTagDocument(buffers.Properties());
  EXPECT_FALSE(stored.single);
  // The solve filter set by TagDocument() is dropped on save once the tag is no longer single.
  EXPECT_EQ(stored.solve_filter.Text(), "") << "the solve filter belongs to single tags only";
}

TEST(SmsDialogs, HeartbeatTagsOnlyOnTheLevelUnderTheMonitor) {
  // HEARTBEAT must be offered only at depth 2. Choosing it disables the forward and solve-filter
  // fields, and the result becomes 4 instead of 1. The result always equals the stored type.
  for (int depth : {1, 2, 3}) {
    TEditBuffers buffers(TagDocument(), "Pump");
    TModalHook hook([&](QDialog& dialog) {
      QComboBox& type = Child<QComboBox>(dialog, "TypeCB");
      EXPECT_EQ(type.findText("HEARTBEAT") >= 0, depth == 2) << depth;
      if (depth == 2) {
        type.setCurrentIndex(type.findText("HEARTBEAT"));
        EXPECT_FALSE(Child<QLineEdit>(dialog, "ForwardEdit").isEnabled());
        EXPECT_FALSE(Child<QLineEdit>(dialog, "SolveFilterEdit").isEnabled());
      }
      PressOk(dialog);
    });
    // This calls EditTag directly, with scripting off, passing the depth that RunEdit would
    // otherwise fix at 2.
    const int result = Module().EditTag(DriverDocument(false), "", depth, buffers);
    EXPECT_EQ(result, depth == 2 ? 4 : 1);
    EXPECT_EQ(buffers.type, result);
  }
}

// The title of the page shown.
QString CurrentTab(QDialog& dialog) {
  // The page that is shown is read through the harness's Pages() accessor.
  QTabWidget& tabs = Pages(dialog);
  return tabs.tabText(tabs.currentIndex());
}

TEST(SmsDialogs, WithScriptingOffThereIsNoScriptPageAndTheScriptIsStoredDisabled) {
  // The monitor document has its script enabled, but the driver's scripting is off. Both script
  // pages are therefore hidden, and on OK the script is stored disabled with its text kept.
  TEditBuffers buffers(MonitorDocument());
  TModalHook hook([&](QDialog& dialog) {
    EXPECT_FALSE(PageShown(dialog, "Pre-process script"));
    EXPECT_FALSE(PageShown(dialog, "Pre-process test"));
    PressOk(dialog);
  });
  EXPECT_EQ(Module().EditMonitor(DriverDocument(false), buffers), 2);
  const MonitorProperties stored = ReadMonitorDocument(buffers.Properties());
  EXPECT_FALSE(stored.script_enable);
  EXPECT_EQ(stored.script, "return sIncomingMessage.toUpperCase();");
}

TEST(SmsDialogs, CheckingAScriptBoxPreFillsTheBodyAndShowsTheTestPage) {
  struct Case {
    Edit edit;
    const char* check;
    const char* memo;
    const char* body;
    const char* test_page;
    const char* screenshot;
  };
  const Case cases[] = {
      {Edit::kMonitor, "PreProcessScriptCheck", "PreProcessScriptMemo", "return sIncomingMessage;",
       "Pre-process test", "sms_monitor_script"},
      {Edit::kRecipient, "FormatScriptCheck", "FormatScriptMemo", "return sOutputMessage;", "Format test",
       "sms_recipient_format_script"},
      {Edit::kRecipient, "ReplyScriptCheck", "ReplyScriptMemo", "return sIncomingMessage;", "Reply test",
       "sms_recipient_reply_script"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check);
    // Empty buffers stand for a new object. The phone is filled in so that OK passes the
    // required-field check.
    TEditBuffers buffers;
    TModalHook hook([&](QDialog& dialog) {
      Child<QLineEdit>(dialog, "PhoneEdit").setText("0171");
      QCheckBox& check = Child<QCheckBox>(dialog, c.check);
      check.setChecked(false);  // a new object's scripts start disabled
      EXPECT_FALSE(PageShown(dialog, c.test_page));
      // With the memo cleared, checking the box must refill it with the default body and switch to
      // that script's test page.
      Child<QPlainTextEdit>(dialog, c.memo).clear();
      check.setChecked(true);
      EXPECT_EQ(Child<QPlainTextEdit>(dialog, c.memo).toPlainText(), c.body);
      EXPECT_TRUE(PageShown(dialog, c.test_page));
      EXPECT_EQ(CurrentTab(dialog), c.test_page);
      Screenshot(dialog, QString::fromUtf8(c.screenshot) + "_test");
      // This assumes the memo's parent widget is the tab page itself. It brings the script page
      // forward for the second screenshot.
      Child<QTabWidget>(dialog, "Pages").setCurrentIndex(Child<QTabWidget>(dialog, "Pages").indexOf(
          Child<QPlainTextEdit>(dialog, c.memo).parentWidget()));
      Screenshot(dialog, c.screenshot);
      PressOk(dialog);
    });
    EXPECT_GT(RunEdit(c.edit, buffers), 0);
  }
}

TEST(SmsDialogs, AScriptThatDoesNotCompileKeepsTheDialogOpenOnItsPage) {
  TEditBuffers buffers(MonitorDocument());
  // The answerer records every message box. Exactly one is expected, from the compile error, so
  // the blank-body check below must refuse without showing a box.
  gui::ScopedBoxAnswerer boxes;
  TModalHook hook([&](QDialog& dialog) {
    Child<QPlainTextEdit>(dialog, "PreProcessScriptMemo").setPlainText("return (;");
    // The dialog starts on page 0, so the check also proves that a failing OK switches to the
    // script's page.
    Child<QTabWidget>(dialog, "Pages").setCurrentIndex(0);
    PressOk(dialog);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(IsRed(Child<QWidget>(dialog, "PreProcessScriptMemo")));
    EXPECT_EQ(CurrentTab(dialog), "Pre-process script");
    // A blank body is refused without compiling.
    Child<QPlainTextEdit>(dialog, "PreProcessScriptMemo").setPlainText("  \n");
    PressOk(dialog);
    EXPECT_TRUE(dialog.isVisible());
    PressCancel(dialog);
  });
  EXPECT_EQ(Module().EditMonitor(DriverDocument(true), buffers), 0);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_TRUE(boxes.Requests()[0].text.contains("SyntaxError")) << boxes.Requests()[0].text.toStdString();
}

TEST(SmsDialogs, ThePreProcessTestRunsTheScriptWithTheDriverScript) {
  TEditBuffers buffers(MonitorDocument());
  TModalHook hook([&](QDialog& dialog) {
    Child<QPlainTextEdit>(dialog, "PreProcessScriptMemo").setPlainText("return prefix + sIncomingMessage;");
    QTabWidget& tabs = Child<QTabWidget>(dialog, "Pages");
    for (int i = 0; i < tabs.count(); ++i)
      if (tabs.tabText(i) == "Pre-process test") tabs.setCurrentIndex(i);
    Child<QLineEdit>(dialog, "ExampleEdit").setText("abc");
    Child<QPushButton>(dialog, "PreProcessTestButton").click();
    // "abc" becomes "Xabc" only if the driver script defining `prefix` runs before the monitor
    // script.
    EXPECT_EQ(Child<QPlainTextEdit>(dialog, "PreProcessTestResult").toPlainText(), "Xabc");
    PressCancel(dialog);
  });
  EXPECT_EQ(Module().EditMonitor(DriverDocument(true, "var prefix = 'X';"), buffers), 0);
}

TEST(SmsDialogs, TheFormatTestGivesTheTextTheDriverWouldSend) {
  struct Case {
    bool fixed;
    const char* type;
    const char* status;
    const char* expected;  // a pattern
  };
  // The script appends "|sequence|status" to the sentence. The trailing number is the value
  // iStatus takes for the chosen test status: 5 for dispatch, 2 for solved, 3 for cancelled, 1 for
  // action taken. Fixed text replaces the sentence: the alarm text for dispatch, the solve text
  // for cancelled, and nothing for action taken.
  const Case cases[] = {
      {false, "ERROR", "Dispatch Message",
       R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d, 123 SUPPORT ERROR, Pump failed, Monitor1/ProcessA\|123\|5$)"},
      {false, "ERROR", "Solved", R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d, 123 Engineer B has resolved the alarm, )"
                                 R"(Pump failed, Monitor1/ProcessA\|123\|2$)"},
      {false, "HEARTBEAT", "Dispatch Message", R"(^alive\|123\|5$)"},
      {true, "ERROR", "Dispatch Message", R"(^PUMP ON\|123\|5$)"},
      {true, "ERROR", "Cancelled", R"(^PUMP OFF\|123\|3$)"},
      {true, "ERROR", "Action taken", R"(^\|123\|1$)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.status + (c.fixed ? " fixed" : ""));
    TEditBuffers buffers(RecipientDocument(c.fixed));
    TModalHook hook([&](QDialog& dialog) {
      Child<QPlainTextEdit>(dialog, "FormatScriptMemo")
          .setPlainText("return sOutputMessage + '|' + iSequenceNumber + '|' + iStatus;");
      QTabWidget& tabs = Child<QTabWidget>(dialog, "Pages");
      for (int i = 0; i < tabs.count(); ++i)
        if (tabs.tabText(i) == "Format test") tabs.setCurrentIndex(i);
      // The combo boxes are set by visible text. A text that is not in a list would leave that
      // list's selection unchanged.
      Child<QComboBox>(dialog, "TestTypeCB").setCurrentText(c.type);
      Child<QComboBox>(dialog, "TestCategoryCB").setCurrentText("SUPPORT");
      Child<QComboBox>(dialog, "TestStatusCB").setCurrentText(c.status);
      Child<QPushButton>(dialog, "FormatTestButton").click();
      const QString result = Child<QPlainTextEdit>(dialog, "FormatTestResult").toPlainText();
      EXPECT_TRUE(QRegularExpression(c.expected).match(result).hasMatch()) << result.toStdString();
      if (!c.fixed && std::string(c.type) == "ERROR" && std::string(c.status) == "Dispatch Message")
        Screenshot(dialog, "sms_recipient_format_test");
      PressCancel(dialog);
    });
    EXPECT_EQ(RunEdit(Edit::kRecipient, buffers), 0);
  }
}

TEST(SmsDialogs, FixedTextFormatForcesTheNotificationChoices) {
  TEditBuffers buffers(RecipientDocument(false));
  TModalHook hook([&](QDialog& dialog) {
    // The plain recipient's alarm text starts disabled. Checking "fixed text" enables it and
    // disables the heartbeat and no-hints fields.
    EXPECT_FALSE(Child<QLineEdit>(dialog, "AlarmTextEdit").isEnabled());
    Child<QCheckBox>(dialog, "FixedTextCheck").setChecked(true);
    EXPECT_TRUE(Child<QLineEdit>(dialog, "AlarmTextEdit").isEnabled());
    EXPECT_FALSE(Child<QLineEdit>(dialog, "HeartbeatEdit").isEnabled());
    EXPECT_FALSE(Child<QCheckBox>(dialog, "NoHintsCheck").isEnabled());
    Child<QLineEdit>(dialog, "HeartbeatEdit").setText("");
    PressOk(dialog);
  });
  // Although the recipient was stored with flags 254, fixed text forces the result to exactly the
  // three fixed flags.
  EXPECT_EQ(RunEdit(Edit::kRecipient, buffers), kRecipientAlways | kRecipientSolved | kRecipientCancelled);
  EXPECT_TRUE(ReadRecipientDocument(buffers.Properties()).fixedtext);
}

TEST(SmsDialogs, TheSummaryIsCutToItsBufferWithoutSplittingACharacter) {
  std::string phone;
  // 600 two-byte characters make 1200 bytes.
  for (int i = 0; i < 600; ++i) phone += "\xC3\xA9";  // é, two bytes
  TEditBuffers buffers;
  TModalHook hook([&](QDialog& dialog) {
    Child<QLineEdit>(dialog, "PhoneEdit").setText(QString::fromStdString(phone));
    PressOk(dialog);
  });
  // A new recipient saved without heartbeat text returns the default flags 254 with the heartbeat
  // flag removed.
  EXPECT_EQ(RunEdit(Edit::kRecipient, buffers), 254 & ~kRecipientHeartbeat);
  // The summary is cut at 6 bytes of "Phone:" plus 1016 bytes. 1016 is even, so the cut falls
  // between two-byte characters. The stored properties keep the full phone.
  EXPECT_EQ(buffers.Summary(), "Phone:" + phone.substr(0, 1016));
  EXPECT_EQ(ReadRecipientDocument(buffers.Properties()).phone, phone);
}

TEST(SmsDialogs, AnUnreadableDocumentOpensWithDefaultsAndSaysSo) {
  // "phone=0171" is not a readable document. The harness checks that the dialog opens, shows its
  // defaults (empty phone, no-hints unchecked) and reports that the document could not be read.
  ExpectUnreadableDocumentOpensWithDefaults(Module(), Edit::kRecipient, "phone=0171", [](QDialog& dialog) {
    EXPECT_EQ(Child<QLineEdit>(dialog, "PhoneEdit").text(), "");
    EXPECT_FALSE(Child<QCheckBox>(dialog, "NoHintsCheck").isChecked());
  }, DriverDocument(true));
}

TEST(SmsDialogs, TabGoesThroughTheFieldsInTheirVisualOrder) {
  struct Case {
    Edit edit;
    std::string document;
    std::vector<std::string> order;
  };
  // A gateway with its own centre and scripting on: every field is in use.
  DriverProperties gateway = ReadDriverDocument(TcpDriverDocument());
  gateway.provider = "+4917000";
  gateway.script_enable = true;
  const Case cases[] = {
      {Edit::kDriver, WriteDriverDocument(gateway),
       {"SerialConnectionRB", "TcpConnectionRB", "HostEdit", "TcpPortSpin", "SimSmscRB", "CustomSmscRB",
        "ProviderEdit", "IntervalSpin", "ScriptEnableCheck", "DriverScriptMemo", "TestConnectionButton",
        "TestPhoneEdit", "SendTestButton", "OkButton", "CancelButton"}},
      {Edit::kMonitor, MonitorDocument(), {"PhoneEdit", "OkButton", "CancelButton"}},
      {Edit::kTag, TagDocument(),
       {"TagNameEdit", "TypeCB", "CategoryCB", "SingleCheck", "FilterEdit", "SolveFilterEdit", "ForwardEdit",
        "ReplyEdit", "OkButton", "CancelButton"}},
      {Edit::kRecipient, RecipientDocument(),
       {"PhoneEdit", "FixedTextCheck", "HeartbeatEdit", "NoHintsCheck", "NoActionTakenCheck", "NoSolvedCheck",
        "NoRejectedCheck", "NoCancelledCheck", "OkButton", "CancelButton"}},
  };
  for (const Case& c : cases) {
    TEditBuffers buffers(c.document, "Pump");
    TModalHook hook([&](QDialog& dialog) {
      // The tab chain is walked from the first widget. It must visit exactly the listed names in
      // this order, ending at OK and Cancel.
      EXPECT_EQ(TabOrder(dialog, c.order.front()), c.order) << c.order.front();
      PressCancel(dialog);
    });
    RunEdit(c.edit, buffers);
  }
}

// "Test connection" and "Send test message" with the modem on a pseudo-terminal.
class SmsDriverDialogLinkTest : public ::testing::Test {
 protected:
  // The modem runs on the system clock, and the pseudo-terminal serves it on its slave side.
  SmsDriverDialogLinkTest() : modem_(platform::SystemClock()), line_(modem_) {}

  // Presses `button` in the driver dialog on the pty modem (or on another
  // port); the boxes shown.
  std::vector<gui::BoxRequest> Press(const char* button, const std::string& phone, const std::string& port = "") {
    DriverProperties p;
    // An empty port means the pseudo-terminal's slave path. Any other value is passed on as the
    // port as it is.
    p.line.com = port.empty() ? line_.SlavePath() : port;
    return Press(button, phone, p);
  }

  std::vector<gui::BoxRequest> Press(const char* button, const std::string& phone, const DriverProperties& p) {
    TEditBuffers buffers(WriteDriverDocument(p));
    gui::ScopedBoxAnswerer boxes;
    TModalHook hook([&](QDialog& dialog) {
      Child<QLineEdit>(dialog, "TestPhoneEdit").setText(QString::fromStdString(phone));
      Child<QPushButton>(dialog, button).click();
      // The red state of the phone field is recorded before Cancel, so that tests can check
      // refusals that show no box.
      red_phone_ = IsRed(Child<QWidget>(dialog, "TestPhoneEdit"));
      PressCancel(dialog);
    });
    // The dialog is always cancelled, so EditDriver must return 0 whatever the button did.
    EXPECT_EQ(Module().EditDriver(buffers), 0);
    return boxes.Requests();
  }

  testing::ModemSimulator modem_;
  testing::PtyModem line_;
  bool red_phone_ = false;
};

TEST_F(SmsDriverDialogLinkTest, TestConnectionFindsTheModem) {
  const auto boxes = Press("TestConnectionButton", "");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "OK, GSM-MODEM detected!");
  // Testing the connection must not submit any message.
  EXPECT_TRUE(modem_.Submitted().empty());
}

TEST_F(SmsDriverDialogLinkTest, SendTestMessageSubmitsTheTestText) {
  const auto boxes = Press("SendTestButton", "+4917612345");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "OK, Message transmitted!");
  ASSERT_EQ(modem_.Submitted().size(), 1u);
  // The submitted PDU must contain the test number in encoded address form.
  EXPECT_NE(modem_.Submitted()[0].find(EncodeAddress("+4917612345")), std::string::npos);
}

TEST_F(SmsDriverDialogLinkTest, TheTestsUseTheGatewayOfATcpLink) {
  testing::ModemSimulator gateway_modem(platform::SystemClock());
  testing::TcpModem gateway(gateway_modem);
  DriverProperties p;
  p.line.com = "";
  p.host = "127.0.0.1";
  p.tcpport = gateway.Port();
  const auto boxes = Press("SendTestButton", "0171234", p);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "OK, Message transmitted!");
  EXPECT_EQ(gateway_modem.Submitted().size(), 1u);
  // With a TCP link the pseudo-terminal modem receives no command at all, and the one message goes
  // through the gateway's modem.
  EXPECT_TRUE(modem_.Commands().empty());
}

TEST_F(SmsDriverDialogLinkTest, FailuresShowTheLinksText) {
  // An error answer to ATZ gives an error box with the link's text. A path that cannot be opened
  // gives the port-open failure text, starting with the path.
  modem_.SetFault("ATZ", testing::ModemFault::kError);
  auto boxes = Press("TestConnectionButton", "");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, gui::BoxIcon::kError);
  EXPECT_EQ(boxes[0].text, "GSM Modem not connected.");

  boxes = Press("TestConnectionButton", "", "/dev/no-such-modem");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.startsWith("Failed to open communication port: /dev/no-such-modem"))
      << boxes[0].text.toStdString();
}

// A modem that never answers: "Test connection" gives up with the link's
// text once the link's own time-out has passed (3 attempts of 8 s of silence
// for the first command; the document sets no shorter one), the busy cursor
// shown meanwhile and gone after.
TEST_F(SmsDriverDialogLinkTest, ASilentModemGivesUpWithinTheLinksTimeOut) {
  modem_.SetFault("ATZ", testing::ModemFault::kSilence);
  // The dialog's thread is inside the exchange once the modem has a command:
  // the cursor is looked at then, from beside it.
  std::atomic<bool> busy_cursor_seen{false};
  // The watcher waits until the modem has seen its first command, or at most 20 s, and then reads
  // the application's override cursor from its own thread.
  std::thread watcher([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (modem_.Commands().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const QCursor* cursor = QGuiApplication::overrideCursor();
    busy_cursor_seen = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
  });
  const auto start = std::chrono::steady_clock::now();
  const auto boxes = Press("TestConnectionButton", "");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  watcher.join();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, gui::BoxIcon::kError);
  EXPECT_EQ(boxes[0].text, "GSM Modem not connected.");
  EXPECT_TRUE(busy_cursor_seen);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // Three silent attempts of 8 s each must take at least 23 s and less than 29 s.
  EXPECT_GE(elapsed, std::chrono::seconds(3 * 8 - 1));
  EXPECT_LT(elapsed, std::chrono::seconds(3 * 8 + 5));
  // Three attempts of one ATZ each make exactly three commands.
  EXPECT_EQ(modem_.Commands().size(), 3u) << "each attempt sends the command once";
}

TEST_F(SmsDriverDialogLinkTest, SendTestMessageNeedsAPhoneOfTwoCharacters) {
  // A one-character phone is refused before the link is opened: no box is shown, the field is red
  // and the modem gets no command.
  EXPECT_TRUE(Press("SendTestButton", "7").empty());
  EXPECT_TRUE(red_phone_);
  EXPECT_TRUE(modem_.Commands().empty());
}

}  // namespace
}  // namespace telvar::sms
