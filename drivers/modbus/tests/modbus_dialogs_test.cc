// The MODBUS driver's property dialogs, opened through QX_MODBUS.so's edit
// exports as the editor opens them (the module forwards to
// QX_MODBUS_dialogs.so beside it); "Read" against a real libmodbus slave.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "drivers/modbus/modbus_driver.h"
#include "drivers/toolkit/dialogs/testing/dialog_harness.h"
#include "gui/message_boxes.h"
#include "testing/modbus/modbus_slave.h"

namespace telvar {
namespace {

using namespace dialogs::testing;
using testing::ModbusTransport;
using testing::TModbusSlave;

using Kind = dialogs::EditKind;

// A serial driver document with non-default settings, so a round trip through the dialog shows
// every field is kept; its script defines gain = 2, which the recipient's script uses.
TModbusDriverProperties Serial() {
  TModbusDriverProperties p;
  p.com = "ttyUSB0";
  p.baudrate = 19200;
  p.stopbits = 2;
  p.timeout = 1500;
  p.echo = true;
  p.interval = 30.0 / 86400;
  p.script_enabled = true;
  p.script = "var gain = 2;";
  return p;
}

// Starts from Serial and switches to TCP by clearing the port name; mbap picks MODBUS TCP over RTU
// over TCP, and scripting sets the driver's script switch, which the recipient dialog follows. The
// 500 ms time-out bounds the silent-slave test below.
TModbusDriverProperties Tcp(int port, bool mbap, bool scripting = true) {
  TModbusDriverProperties p = Serial();
  p.com.clear();
  p.host = "127.0.0.1";
  p.tcpport = port;
  p.modbustcp = mbap;
  p.timeout = 500;
  p.script_enabled = scripting;
  return p;
}

// Only the slave number is set; everything else keeps its default.
TModbusMonitor Monitor(int slave) {
  TModbusMonitor monitor;
  monitor.slave = slave;
  return monitor;
}

// A tag reading register 40 as code 8 with scale and limits set; its summary shows as "Register:
// 40, Condition: < 90 m".
TModbusTag Tag() {
  TModbusTag tag;
  tag.type = 2;
  tag.category = 4;
  tag.regtype = 4;
  tag.datatype = 8;
  tag.register_address = 40;
  tag.factor = 0.5;
  tag.offset = -1.25;
  tag.limit = 90;
  tag.hys = 1.5;
  tag.condition = true;
  tag.alarmtext = "Tank <1> level";
  tag.unit = "m";
  return tag;
}

// Alarm register 7 with value 1 and action register 8 with value 2.5 under mask 0x00FF; the script
// multiplies the value by the driver script's gain and adds the status.
TModbusRecipient Recipient() {
  TModbusRecipient r;
  r.slave = 3;
  r.datatype = 2;
  r.mask = 0x00FF;
  r.alarmregister = 7;
  r.alarmvalue = 1;
  r.actionregister = 8;
  r.actionvalue = 2.5;
  r.script_enabled = true;
  r.script = "return dValue * gain + iStatus;";
  return r;
}

class ModbusDialogsTest : public ::testing::Test {
 protected:
  // QX_MODBUS_MODULE names the module loaded for every test of the fixture.
  ModbusDialogsTest() : module_(QX_MODBUS_MODULE) {}

  // Defaults to the serial driver and a monitor for slave 1, which every dialog kind is opened
  // against unless a test gives others.
  int Edit(Kind kind, TEditBuffers& buffers, const std::string& driver = DriverDocument(Serial()),
           const std::string& monitor = MonitorDocument(Monitor(1))) const {
    return module_.Edit(kind, buffers, driver, monitor);
  }

  TDriverModule module_;
};

// OK on an unchanged dialog must give back the document byte for byte, the same summary and the
// kind's result: 21 for the driver, 2 for monitor and tag, 98 for a recipient.
TEST_F(ModbusDialogsTest, OkWithoutChangesGivesTheSameDocumentSummaryAndResult) {
  struct Case {
    Kind kind;
    std::string document;
    const char* caption;
    const char* summary;
    int result;
    const char* screenshot;
  };
  TModbusTag tag = Tag();
  // Without a unit the summary keeps the space after the limit, as the expected "< 90 " shows.
  tag.unit.clear();
  const Case cases[] = {
      {Kind::kDriver, DriverDocument(Serial()), "Telvar MODBUS Driver", "Port: ttyUSB0,19200", 21, "modbus_driver"},
      {Kind::kDriver, DriverDocument(Tcp(502, true)), "Telvar MODBUS Driver", "Host: 127.0.0.1:502", 21,
       "modbus_driver_tcp"},
      {Kind::kMonitor, MonitorDocument(Monitor(17)), "Monitor - Properties", "Slave:17", 2, "modbus_monitor"},
      {Kind::kTag, TagDocument(Tag()), "Tag (input/sensor) - Properties", "Register: 40, Condition: < 90 m", 2,
       "modbus_tag"},
      {Kind::kTag, TagDocument(tag), "Tag (input/sensor) - Properties", "Register: 40, Condition: < 90 ", 2,
       "modbus_tag_no_unit"},
      {Kind::kRecipient, RecipientDocument(Recipient()), "Recipient - Properties", "Slave: 3, Register: 7, Value: 1",
       98, "modbus_recipient"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screenshot);
    TEditBuffers buffers(c.document, "Tank level");
    // The hook runs on the dialog while it is shown modally, checks the caption, takes screenshots
    // of each page and presses OK.
    TModalHook hook([&](QDialog& dialog) {
      EXPECT_EQ(dialog.windowTitle().toStdString(), c.caption);
      ScreenshotPages(dialog, c.screenshot);
      PressOk(dialog);
    });
    EXPECT_EQ(Edit(c.kind, buffers), c.result);
    EXPECT_EQ(buffers.Properties(), c.document);
    EXPECT_EQ(buffers.Summary(), c.summary);
    // A tag's name, type and category live in their own buffers, not the document, and must come
    // through unchanged.
    if (c.kind == Kind::kTag) {
      EXPECT_EQ(buffers.TagName(), "Tank level");
      EXPECT_EQ(buffers.type, 2);
      EXPECT_EQ(buffers.category, 4);
    }
  }
}

// Edits in each kind of dialog followed by Cancel must return 0 and leave every buffer as it was.
TEST_F(ModbusDialogsTest, CancelAfterEditsLeavesEveryBufferAsItWas) {
  struct Case {
    Kind kind;
    std::string document;
    std::function<void(QDialog&)> edit;
  };
  const Case cases[] = {
      {Kind::kDriver, DriverDocument(Serial()),
       [](QDialog& d) {
         Child<QRadioButton>(d, "TcpRB").setChecked(true);
         Child<QLineEdit>(d, "TimeoutEdit").setText("600");
       }},
      {Kind::kMonitor, MonitorDocument(Monitor(4)), [](QDialog& d) { Child<QLineEdit>(d, "SlaveEdit").setText("9"); }},
      {Kind::kTag, TagDocument(Tag()),
       [](QDialog& d) {
         Child<QLineEdit>(d, "TagNameEdit").setText("renamed");
         Child<QLineEdit>(d, "LimitEdit").setText("12");
       }},
      {Kind::kRecipient, RecipientDocument(Recipient()),
       [](QDialog& d) {
         Child<QCheckBox>(d, "SolveCheck").setChecked(true);
         Child<QLineEdit>(d, "MaskEdit").setText("F0");
       }},
  };
  for (const Case& c : cases) {
    TEditBuffers buffers(c.document, "Tank level");
    // Marks the summary so that any rewrite of it, even with the same text as before, changes the
    // compared bytes.
    buffers.summary[0] = 's';
    const std::vector<char> before = buffers.Bytes();
    TModalHook hook([&](QDialog& dialog) {
      c.edit(dialog);
      PressCancel(dialog);
    });
    EXPECT_EQ(Edit(c.kind, buffers), 0);
    // Bytes() covers all buffers at once, so a change to any of them fails the comparison.
    EXPECT_TRUE(buffers.Bytes() == before) << static_cast<int>(c.kind);
  }
}

// Each case types one text into one field and presses OK; a named red field must keep the dialog
// open with that widget red and visible, and an empty one must let it close with a positive
// result. The cases fix the bounds: slave 1 to 254, time-out 500 to 12000, hex masks up to FFFF
// with or without 0x, no decimal comma.
TEST_F(ModbusDialogsTest, RequiredFieldsAndRangesTurnRedAndKeepTheDialogOpen) {
  struct Case {
    Kind kind;
    const char* field;
    const char* text;
    const char* red;  // empty: accepted
  };
  const Case cases[] = {
      {Kind::kMonitor, "SlaveEdit", "0", "SlaveEdit"},
      {Kind::kMonitor, "SlaveEdit", "255", "SlaveEdit"},
      {Kind::kMonitor, "SlaveEdit", "1x", "SlaveEdit"},
      {Kind::kMonitor, "SlaveEdit", "254", ""},
      {Kind::kDriver, "IntervalEdit", "0", "IntervalEdit"},
      {Kind::kDriver, "IntervalEdit", "3601", "IntervalEdit"},
      {Kind::kDriver, "TimeoutEdit", "499", "TimeoutEdit"},
      {Kind::kDriver, "TimeoutEdit", "12001", "TimeoutEdit"},
      {Kind::kDriver, "TimeoutEdit", "12000", ""},
      {Kind::kDriver, "TcpPortEdit", "65536", "TcpPortEdit"},  // TCP chosen below
      {Kind::kDriver, "HostEdit", "", "HostEdit"},
      {Kind::kTag, "TagNameEdit", "", "TagNameEdit"},
      {Kind::kTag, "RegisterEdit", "65536", "RegisterEdit"},
      {Kind::kTag, "RegisterEdit", "", "RegisterEdit"},
      {Kind::kTag, "FactorEdit", "0", "FactorEdit"},  // would read back as 1
      {Kind::kTag, "FactorEdit", "0.0000001", "FactorEdit"},
      {Kind::kTag, "LimitEdit", "9O", "LimitEdit"},
      {Kind::kTag, "HysteresisEdit", "0,5", "HysteresisEdit"},
      {Kind::kTag, "OffsetEdit", "-1e3", ""},
      {Kind::kRecipient, "SlaveEdit", "0", "SlaveEdit"},
      {Kind::kRecipient, "AlarmRegisterEdit", "", "AlarmRegisterEdit"},
      {Kind::kRecipient, "ActionRegisterEdit", "", "ActionRegisterEdit"},
      {Kind::kRecipient, "SolveRegisterEdit", "x", ""},  // its box is clear
      {Kind::kRecipient, "MaskEdit", "1FFFF", "MaskEdit"},
      {Kind::kRecipient, "MaskEdit", "0xFF", ""},
      {Kind::kRecipient, "MaskEdit", "F F", "MaskEdit"},
      {Kind::kRecipient, "MaskEdit", "ff", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " '" + c.text + "'");
    const std::string document = c.kind == Kind::kDriver    ? DriverDocument(Serial())
                                 : c.kind == Kind::kMonitor ? MonitorDocument(Monitor(1))
                                 : c.kind == Kind::kTag     ? TagDocument(Tag())
                                                            : RecipientDocument(Recipient());
    TEditBuffers buffers(document, "Tank level");
    bool stayed_open = false;
    TModalHook hook([&](QDialog& dialog) {
      // The TCP port and host fields only count with TCP chosen; the host is filled first so the
      // port case is not turned down for an empty host, and the host case then empties it again.
      if (c.kind == Kind::kDriver && (std::string(c.field) == "TcpPortEdit" || std::string(c.field) == "HostEdit")) {
        Child<QRadioButton>(dialog, "TcpRB").setChecked(true);
        Child<QLineEdit>(dialog, "HostEdit").setText("plc");
      }
      Child<QLineEdit>(dialog, c.field).setText(c.text);
      PressOk(dialog);
      // Whether OK closed the dialog is the outcome checked below.
      stayed_open = dialog.isVisible();
      if (!stayed_open) return;
      QWidget& red = Child<QWidget>(dialog, c.red);
      EXPECT_TRUE(IsRed(red));
      // Visible to the dialog means the page with the red field was brought forward.
      EXPECT_TRUE(red.isVisibleTo(&dialog));
      PressCancel(dialog);
    });
    const int result = Edit(c.kind, buffers);
    EXPECT_EQ(stayed_open, *c.red != '\0');
    // Accepted dialogs return a positive result, rejected ones are cancelled and return 0.
    EXPECT_EQ(result > 0, *c.red == '\0');
  }
}

// Turning the action off and the solve output on must store the fields as the driver reads them
// back.
TEST_F(ModbusDialogsTest, RecipientOutputsAreStoredAsTheDriverWritesThem) {
  TEditBuffers buffers(RecipientDocument(Recipient()));
  TModalHook hook([&](QDialog& dialog) {
    Child<QCheckBox>(dialog, "ActionCheck").setChecked(false);
    Child<QCheckBox>(dialog, "SolveCheck").setChecked(true);
    Child<QLineEdit>(dialog, "SolveRegisterEdit").setText("9");
    Child<QLineEdit>(dialog, "SolveValueEdit").setText("-0.5");
    Child<QLineEdit>(dialog, "MaskEdit").setText("0f0");
    PressOk(dialog);
  });
  // Calls the recipient export directly rather than through Edit; 98 is the recipient's OK result.
  ASSERT_EQ(module_.EditRecipient(DriverDocument(Serial()), buffers), 98);
  const TModbusRecipient stored = ReadRecipientProperties(buffers.Properties());
  // An unchecked action is stored as register -1.
  EXPECT_EQ(stored.actionregister, -1);
  EXPECT_EQ(stored.actionvalue, 2.5);  // kept for when the box is checked again
  EXPECT_EQ(stored.solveregister, 9);
  EXPECT_EQ(stored.solvevalue, -0.5);
  // The mask text is hexadecimal, so "0f0" becomes 0x0F0.
  EXPECT_EQ(stored.mask, 0x0F0);
}

// "Read" against a real slave on 127.0.0.1: the scaled value, or why not.
TEST_F(ModbusDialogsTest, ReadShowsTheScaledValueOfTheSlave) {
  // The shown value is the raw value times factor plus offset: holding 5 holds -950 as a word, so
  // code 1 with factor 0.1 shows -95; input 6 read unsigned as 65535 with offset -5 shows 65530;
  // coil 3 as one bit with factor 2 shows 2.
  TModbusSlave slave(ModbusTransport::kModbusTcp);
  slave.SetHolding(5, static_cast<std::uint16_t>(-950));
  slave.SetInput(6, 65535);
  slave.SetCoil(3, true);
  struct Case {
    int register_type;  // list index: HOLDING, INPUT
    int data_type;      // list index: code - 1
    const char* address;
    const char* factor;
    const char* offset;
    const char* shown;
  };
  const Case cases[] = {{0, 0, "5", "0.1", "0", "-95"},
                        {1, 1, "6", "1", "-5", "65530"},
                        {0, 10, "3", "2", "0", "2"}};  // 1 bit from a coil
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    TEditBuffers buffers(TagDocument(Tag()), "Tank level");
    std::string shown;
    gui::ScopedBoxAnswerer boxes;
    TModalHook hook([&](QDialog& dialog) {
      // Register type index 0 reads coils when the data type is a bit type, as the third case
      // does.
      Child<QComboBox>(dialog, "RegisterTypeCB").setCurrentIndex(c.register_type);
      Child<QComboBox>(dialog, "DataTypeCB").setCurrentIndex(c.data_type);
      Child<QLineEdit>(dialog, "RegisterEdit").setText(c.address);
      Child<QLineEdit>(dialog, "FactorEdit").setText(c.factor);
      Child<QLineEdit>(dialog, "OffsetEdit").setText(c.offset);
      Child<QPushButton>(dialog, "ReadButton").click();
      shown = Child<QLineEdit>(dialog, "ValueEdit").text().toStdString();
      // The wait cursor must be gone once Read returns.
      EXPECT_EQ(QApplication::overrideCursor(), nullptr);
      if (c.data_type == 0) Screenshot(dialog, "modbus_tag_read");
      PressCancel(dialog);
    });
    // Cancel returns 0 whatever Read did; the driver talks MODBUS TCP to the slave's port.
    EXPECT_EQ(Edit(Kind::kTag, buffers, DriverDocument(Tcp(slave.Port(), true)), MonitorDocument(Monitor(1))), 0);
    EXPECT_EQ(shown, c.shown);
    // A read that works shows no message box.
    EXPECT_TRUE(boxes.Requests().empty());
  }
  // A register field that names no register turns red; nothing is asked.
  const int answered = slave.Answered();
  TEditBuffers buffers(TagDocument(Tag()), "Tank level");
  TModalHook hook([&](QDialog& dialog) {
    // 70000 is above the 16-bit address range, so Read must refuse before sending, leaving the
    // slave's answer count as it was.
    Child<QLineEdit>(dialog, "RegisterEdit").setText("70000");
    Child<QPushButton>(dialog, "ReadButton").click();
    EXPECT_TRUE(IsRed(Child<QWidget>(dialog, "RegisterEdit")));
    EXPECT_EQ(Child<QLineEdit>(dialog, "ValueEdit").text(), "");
    PressCancel(dialog);
  });
  Edit(Kind::kTag, buffers, DriverDocument(Tcp(slave.Port(), true)), MonitorDocument(Monitor(1)));
  EXPECT_EQ(slave.Answered(), answered);
}

TEST_F(ModbusDialogsTest, ReadGivesUpWithinTheLinksTimeOutsWhenTheSlaveDoesNotAnswer) {
  // RTU frames over TCP to slave 7: the slave (address 1) stays silent, as a
  // slave on a shared line does for another address.
  TModbusSlave slave(ModbusTransport::kRtuTcp);
  struct Case {
    std::string driver;
    const char* box;
  };
  // An empty host leaves the driver with no channel at all, which gives the second message box.
  TModbusDriverProperties nowhere = Tcp(1, false);
  nowhere.host.clear();
  // The texts are compared exactly, so their wording must match the dialog's message word for
  // word.
  const Case cases[] = {
      {DriverDocument(Tcp(slave.Port(), false)), "Unable to read form slave#: 7, register: 40"},
      {DriverDocument(nowhere), "Failed to read value, Exception: Undefined communication channel!"},
  };
  for (const Case& c : cases) {
    TEditBuffers buffers(TagDocument(Tag()), "Tank level");
    gui::ScopedBoxAnswerer boxes;
    std::chrono::steady_clock::duration took{};
    TModalHook hook([&](QDialog& dialog) {
      const auto start = std::chrono::steady_clock::now();
      Child<QPushButton>(dialog, "ReadButton").click();
      took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(Child<QLineEdit>(dialog, "ValueEdit").text(), "");
      EXPECT_EQ(QApplication::overrideCursor(), nullptr);
      PressCancel(dialog);
    });
    // The monitor sets slave 7, which the silent slave never answers.
    Edit(Kind::kTag, buffers, c.driver, MonitorDocument(Monitor(7)));
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text.toStdString(), c.box);
    // Three attempts of the 500 ms transaction time-out, and margin.
    EXPECT_LT(took, std::chrono::seconds(5));
  }
  // The slave saw nothing it answered in either case.
  EXPECT_EQ(slave.Answered(), 0);
}

TEST_F(ModbusDialogsTest, OutputTestGivesTheValueTheScriptWrites) {
  struct Case {
    const char* status;
    const char* value;  // value of the status's output * gain + (status & 15)
  };
  // With gain 2, Dispatch Message gives the alarm value 1 times 2 plus the status term, and Action
  // taken the action value 2.5 times 2 plus its status term.
  const Case cases[] = {{"Dispatch Message", "7"}, {"Action taken", "6"}, {"Solved", "2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TEditBuffers buffers(RecipientDocument(Recipient()));
    std::string result;
    TModalHook hook([&](QDialog& dialog) {
      // The test runs from the Output test page, so it is brought forward before the status is
      // picked.
      Pages(dialog).setCurrentIndex(PageIndex(dialog, "Output test"));
      Child<QComboBox>(dialog, "OutputStatusCB").setCurrentText(c.status);
      Child<QPushButton>(dialog, "OutputTestButton").click();
      result = Child<QPlainTextEdit>(dialog, "OutputTestResult").toPlainText().toStdString();
      if (std::string(c.status) == "Action taken") Screenshot(dialog, "modbus_recipient_output_test");
      PressCancel(dialog);
    });
    Edit(Kind::kRecipient, buffers);
    EXPECT_EQ(result, c.value);
  }
}

// The recipient's script pages follow the driver's scripting switch, and a script that does not
// parse blocks OK.
TEST_F(ModbusDialogsTest, OutputScriptPageFollowsTheDriversScripting) {
  {
    TEditBuffers buffers(RecipientDocument(Recipient()));
    TModalHook hook([&](QDialog& dialog) {
      // With scripting off in the driver, both script pages are hidden.
      EXPECT_FALSE(Pages(dialog).isTabVisible(PageIndex(dialog, "Output script")));
      EXPECT_FALSE(Pages(dialog).isTabVisible(PageIndex(dialog, "Output test")));
      PressOk(dialog);
    });
    ASSERT_EQ(Edit(Kind::kRecipient, buffers, DriverDocument(Tcp(502, true, false))), 98);
    // OK then stores scripting as off, although the recipient document had it on.
    EXPECT_FALSE(ReadRecipientProperties(buffers.Properties()).script_enabled);
  }
  {
    TModbusRecipient recipient = Recipient();
    recipient.script_enabled = false;
    recipient.script.clear();
    TEditBuffers buffers(RecipientDocument(recipient));
    gui::ScopedBoxAnswerer boxes;
    TModalHook hook([&](QDialog& dialog) {
      // Turning output scripting on fills the empty script with "return dValue;".
      Child<QCheckBox>(dialog, "OutputCheck").setChecked(true);
      QPlainTextEdit& memo = Child<QPlainTextEdit>(dialog, "OutputMemo");
      EXPECT_EQ(memo.toPlainText(), "return dValue;");
      memo.setPlainText("return dValue +;");
      Pages(dialog).setCurrentIndex(0);
      PressOk(dialog);
      // The syntax error keeps the dialog open, marks the script red and brings its page forward
      // from page 0.
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_TRUE(IsRed(memo));
      EXPECT_EQ(Pages(dialog).currentIndex(), PageIndex(dialog, "Output script"));
      PressCancel(dialog);
    });
    EXPECT_EQ(Edit(Kind::kRecipient, buffers), 0);
    ASSERT_FALSE(boxes.Requests().empty());
    // The script error is reported in a message box whose text contains SyntaxError.
    EXPECT_TRUE(boxes.Requests().back().text.contains("SyntaxError")) << boxes.Requests().back().text.toStdString();
  }
}

// A document written for another driver cannot be read, so each dialog opens with its defaults;
// the helper checks the notice and the callback one default field.
TEST_F(ModbusDialogsTest, AnUnreadableDocumentOpensWithDefaultsAndSaysSo) {
  struct Case {
    Kind kind;
    const char* field;
    const char* default_text;
  };
  // Defaults: time-out 4000, slave 1, and an empty register field for a tag.
  const Case cases[] = {{Kind::kDriver, "TimeoutEdit", "4000"},
                        {Kind::kMonitor, "SlaveEdit", "1"},
                        {Kind::kTag, "RegisterEdit", ""},  // no register until one is given
                        {Kind::kRecipient, "SlaveEdit", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ExpectUnreadableDocumentOpensWithDefaults(
        module_, c.kind, "<properties driver=\"qx_sms\"/>",
        [&](QDialog& dialog) { EXPECT_EQ(Child<QLineEdit>(dialog, c.field).text(), c.default_text); },
        DriverDocument(Serial()), MonitorDocument(Monitor(1)));
  }
}

// Tab order must follow the visual order of the fields from the first field to Cancel, and each
// dialog must open on its first page.
TEST_F(ModbusDialogsTest, TabGoesThroughTheFieldsInTheirVisualOrder) {
  struct Case {
    Kind kind;
    std::string document;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {Kind::kTag, TagDocument(Tag()),
       {"TagNameEdit", "TypeCB", "CategoryCB", "AlarmTextEdit", "RegisterTypeCB", "DataTypeCB", "RegisterEdit",
        "ReadButton", "ValueEdit", "FactorEdit", "OffsetEdit", "UnitEdit", "LimitEdit", "HysteresisEdit", "ConditionCB",
        "OkButton", "CancelButton"}},
      {Kind::kRecipient, RecipientDocument(Recipient()),
       {"SlaveEdit", "DataTypeCB", "MaskEdit", "AlarmRegisterEdit", "AlarmValueEdit", "ActionCheck",
        "ActionRegisterEdit", "ActionValueEdit", "SolveCheck", "OkButton", "CancelButton"}},
  };
  for (const Case& c : cases) {
    TEditBuffers buffers(c.document);
    TModalHook hook([&](QDialog& dialog) {
      EXPECT_EQ(Pages(dialog).currentIndex(), 0) << "opens on its first page";
      // TabOrder starts at the named first field and lists each widget focus moves to.
      EXPECT_EQ(TabOrder(dialog, c.order.front()), c.order);
      PressCancel(dialog);
    });
    Edit(c.kind, buffers);
  }
}

}  // namespace
}  // namespace telvar
