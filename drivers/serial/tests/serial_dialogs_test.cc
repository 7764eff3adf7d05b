// The serial driver's property dialogs, opened through QX_Serial.so's edit
// exports as the editor opens them (the module forwards to
// QX_Serial_dialogs.so beside it).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <functional>
#include <string>
#include <vector>

#include "drivers/serial/driver_properties.h"
#include "drivers/serial/serial_documents.h"
#include "drivers/toolkit/dialogs/testing/dialog_harness.h"
#include "gui/message_boxes.h"

namespace telvar::serial {
namespace {

using namespace dialogs::testing;

using Kind = dialogs::EditKind;

// Event-mode driver with scripting on by default. command_mode sets commandprotocol and scripting
// sets script_enable, and together they decide whether the monitor dialog opens, whether the tag's
// command can be edited and whether script pages show. Every other field is fixed, so summaries
// such as "Port: ttyUSB1,19200" can be compared exactly.
DriverProperties Driver(bool scripting = true, bool command_mode = false) {
  DriverProperties p;
  p.link.com = "ttyUSB1";
  p.link.baudrate = 19200;
  p.link.parity = 2;
  p.link.solin = 2;
  p.link.eolin = 3;
  p.link.eolout = 10;
  p.commandprotocol = command_mode;
  // The interval is stored in days: 120.0 / 86400 is 120 seconds.
  p.interval = 120.0 / 86400;
  p.recipientreplies = true;
  p.script_enable = scripting;
  // Defines prefix for the monitor's script, so the monitor's test page turns "pump" into "Xpump".
  p.script = "var prefix = 'X';";
  return p;
}

// The monitor document that every Edit call passes. Its filter holds a quoted phrase, and its
// script only works together with the driver script from Driver().
std::string MonitorDocument() {
  MonitorProperties p;
  p.filter.SetText("ALARM \"PUMP 3\"");
  p.script_enable = true;
  p.script = "return prefix + sIncomingMessage;";
  return WriteMonitorDocument(p);
}

// Type 2 and category 3 must come back unchanged in the edit buffers after OK. The reply holds a
// backslash, a zero and a D as typed text, not a carriage return.
std::string TagDocument() {
  MonitorTagProperties p;
  p.type = 2;
  p.category = 3;
  p.filter.SetText("LEVEL HIGH");
  p.solve_filter.SetText("LEVEL OK");
  p.forward = "Tank <1> high";
  p.reply = "ACK\\0D";
  p.command = "READ 1";
  return WriteTagDocument(p);
}

// The flags sum, 2 + 4 + 32 + 8, is also the result the first test expects from the recipient
// dialog. Fixed text is off, so the format test writes sentences unless a case switches it on.
RecipientProperties Recipient() {
  RecipientProperties p;
  p.filter.SetText("PANEL 2");
  p.flags = 2 + 4 + 32 + 8;
  p.heartbeat = "alive";
  p.alarmtext = "ON";
  p.actiontext = "ACK";
  p.solvetext = "OFF";
  p.format_script_enable = true;
  p.format_script = "return sOutputMessage;";
  return p;
}

// Loads the serial module once per test. Edit opens one dialog with an event-mode, scripting
// driver document and the shared monitor document, unless a test passes another driver document.
class SerialDialogsTest : public ::testing::Test {
 protected:
  SerialDialogsTest() : module_(QX_SERIAL_MODULE) {}

  int Edit(Kind kind, TEditBuffers& buffers, const std::string& driver = DriverDocument(Driver())) const {
    return module_.Edit(kind, buffers, driver, MonitorDocument());
  }

  TDriverModule module_;
};

// For each kind, pressing OK on an untouched dialog must give back the document byte for byte, set
// the summary and return the kind's result. The TCP client case shows that a start character
// outside every list is kept. The command-mode server case returns 8 where the event-mode drivers
// return 4.
TEST_F(SerialDialogsTest, OkWithoutChangesGivesTheSameDocumentSummaryAndResult) {
  DriverProperties client = Driver();
  client.link.com.clear();
  client.link.host = "panel.example";
  client.link.tcpport = 4001;
  client.link.solout = 0x41;  // a start character no list offers stays as it is
  DriverProperties server = Driver(false, true);
  server.link.com.clear();
  server.link.tcpport = 7000;
  server.link.listenaddress = "127.0.0.1";
  struct Case {
    Kind kind;
    std::string document;
    const char* caption;
    const char* summary;
    int result;
    const char* screenshot;
  };
  const Case cases[] = {
      {Kind::kDriver, DriverDocument(Driver()), "Telvar Driver, for devices outputting/accepting ASCII data ",
       "Port: ttyUSB1,19200", 1 + 4 + 16, "serial_driver"},
      {Kind::kDriver, DriverDocument(client), "Telvar Driver, for devices outputting/accepting ASCII data ",
       "TCP-client, host: panel.example, port: 4001", 1 + 4 + 16, "serial_driver_client"},
      {Kind::kDriver, DriverDocument(server), "Telvar Driver, for devices outputting/accepting ASCII data ",
       "TCP-server, port: 7000", 1 + 8 + 16, "serial_driver_server"},
      {Kind::kMonitor, MonitorDocument(), "Monitor - Properties", "Filter:ALARM \"PUMP 3\"", 2, "serial_monitor"},
      {Kind::kTag, TagDocument(), "Tag - Properties", "Filter:LEVEL HIGH", 2, "serial_tag"},
      {Kind::kRecipient, WriteRecipientDocument(Recipient()), "Recipient - Properties", "Filter:PANEL 2", 2 + 4 + 32 + 8,
       "serial_recipient"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screenshot);
    // The second argument is the tag name; only the tag dialog edits it, and it must come back
    // unchanged.
    TEditBuffers buffers(c.document, "Tank high");
    // Runs on the modal dialog that Edit opens: it checks the caption, captures every page under
    // the case's screenshot name, then presses OK.
    TModalHook hook([&](QDialog& dialog) {
      EXPECT_EQ(dialog.windowTitle().toStdString(), c.caption);
      ScreenshotPages(dialog, c.screenshot);
      PressOk(dialog);
    });
    EXPECT_EQ(Edit(c.kind, buffers), c.result);
    EXPECT_EQ(buffers.Properties(), c.document);
    EXPECT_EQ(buffers.Summary(), c.summary);
    // Besides the document, the tag dialog fills the name, type and category buffers, which must
    // match the values in TagDocument().
    if (c.kind == Kind::kTag) {
      EXPECT_EQ(buffers.TagName(), "Tank high");
      EXPECT_EQ(buffers.type, 2);
      EXPECT_EQ(buffers.category, 3);
    }
  }
}

// Each case changes fields and then cancels. Edit must return 0 and leave every byte of every
// buffer as it was.
TEST_F(SerialDialogsTest, CancelAfterEditsLeavesEveryBufferAsItWas) {
  struct Case {
    Kind kind;
    std::string document;
    std::function<void(QDialog&)> edit;
  };
  const Case cases[] = {
      {Kind::kDriver, DriverDocument(Driver()),
       [](QDialog& d) {
         Child<QRadioButton>(d, "TcpRB").setChecked(true);
         Child<QLineEdit>(d, "TcpPortEdit").setText("99");
         Child<QCheckBox>(d, "CommandCheck").setChecked(true);
       }},
      {Kind::kMonitor, MonitorDocument(), [](QDialog& d) { Child<QLineEdit>(d, "FilterEdit").setText("OTHER"); }},
      {Kind::kTag, TagDocument(),
       [](QDialog& d) {
         Child<QLineEdit>(d, "TagNameEdit").setText("renamed");
         Child<QComboBox>(d, "TypeCB").setCurrentIndex(0);
       }},
      {Kind::kRecipient, WriteRecipientDocument(Recipient()),
       [](QDialog& d) { Child<QCheckBox>(d, "FixedTextCheck").setChecked(true); }},
  };
  for (const Case& c : cases) {
    TEditBuffers buffers(c.document, "Tank high");
    // Seeds the summary with a visible character, so clearing or rewriting it on cancel would
    // change the snapshot.
    buffers.summary[0] = 's';
    const std::vector<char> before = buffers.Bytes();
    TModalHook hook([&](QDialog& dialog) {
      c.edit(dialog);
      PressCancel(dialog);
    });
    EXPECT_EQ(Edit(c.kind, buffers), 0);
    // The kind is printed as a number because this loop has no trace.
    EXPECT_TRUE(buffers.Bytes() == before) << static_cast<int>(c.kind);
  }
}

// After OK on each edit there are two outcomes. Either the dialog stays open with the named field
// red and on the page shown, or, for an empty name, it closes with a positive result. A dialog
// that stays open is cancelled so that Edit returns.
TEST_F(SerialDialogsTest, RequiredFieldsAndRangesTurnRedAndKeepTheDialogOpen) {
  struct Case {
    const char* what;
    Kind kind;
    std::function<void(QDialog&)> edit;
    const char* red;  // empty: accepted
  };
  // Builds an edit for the TCP client choice. [=] copies the two pointers, which point at string
  // literals and so outlive the lambda.
  auto tcp_client = [](const char* host, const char* port) {
    return [=](QDialog& d) {
      Child<QRadioButton>(d, "TcpRB").setChecked(true);
      Child<QRadioButton>(d, "TcpClientRB").setChecked(true);
      Child<QLineEdit>(d, "HostEdit").setText(host);
      Child<QLineEdit>(d, "TcpPortEdit").setText(port);
    };
  };
  // Same for the TCP server, with port 23 fixed so that only the listen address decides the
  // outcome.
  auto tcp_server = [](const char* address) {
    return [=](QDialog& d) {
      Child<QRadioButton>(d, "TcpRB").setChecked(true);
      Child<QRadioButton>(d, "TcpServerRB").setChecked(true);
      Child<QLineEdit>(d, "TcpPortEdit").setText("23");
      Child<QLineEdit>(d, "ListenAddressEdit").setText(address);
    };
  };
  // The interval field is checked only with command mode on, so "x" passes with the box unchecked.
  auto interval = [](bool command, const char* seconds) {
    return [=](QDialog& d) {
      Child<QCheckBox>(d, "CommandCheck").setChecked(command);
      Child<QLineEdit>(d, "IntervalEdit").setText(seconds);
    };
  };
  // Limits shown by the pairs: ports run from 1 to 65535, so 0 and 65536 fail and 65535 passes.
  // The interval accepts 3600 but not 0 or 3601. The listen address must be a dotted IPv4 address
  // or empty, and a host name is refused. A single blank counts as an empty serial port or tag
  // name.
  const Case cases[] = {
      {"no serial port", Kind::kDriver, [](QDialog& d) { Child<QComboBox>(d, "SerialPortCB").setEditText(" "); },
       "SerialPortCB"},
      {"client without host", Kind::kDriver, tcp_client("", "23"), "HostEdit"},
      {"port 0", Kind::kDriver, tcp_client("h", "0"), "TcpPortEdit"},
      {"port 65536", Kind::kDriver, tcp_client("h", "65536"), "TcpPortEdit"},
      {"port not a number", Kind::kDriver, tcp_client("h", "23a"), "TcpPortEdit"},
      {"port 65535", Kind::kDriver, tcp_client("h", "65535"), ""},
      {"listen address not IPv4", Kind::kDriver, tcp_server("300.1.1.1"), "ListenAddressEdit"},
      {"listen address a name", Kind::kDriver, tcp_server("localhost"), "ListenAddressEdit"},
      {"all local addresses", Kind::kDriver, tcp_server(""), ""},
      {"interval 0", Kind::kDriver, interval(true, "0"), "IntervalEdit"},
      {"interval 3601", Kind::kDriver, interval(true, "3601"), "IntervalEdit"},
      {"interval 3600", Kind::kDriver, interval(true, "3600"), ""},
      {"interval unused in event mode", Kind::kDriver, interval(false, "x"), ""},
      {"tag without name", Kind::kTag, [](QDialog& d) { Child<QLineEdit>(d, "TagNameEdit").setText(" "); },
       "TagNameEdit"},
      {"single tag without filter", Kind::kTag,
       [](QDialog& d) {
         Child<QCheckBox>(d, "SingleCheck").setChecked(true);
         Child<QLineEdit>(d, "TagFilterEdit").setText("");
       },
       "TagFilterEdit"},
      {"tag of many alarms without filter", Kind::kTag,
       [](QDialog& d) {
         Child<QCheckBox>(d, "SingleCheck").setChecked(false);
         Child<QLineEdit>(d, "TagFilterEdit").setText("");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Driver cases start from the default driver document; all others start from the tag document.
    TEditBuffers buffers(c.kind == Kind::kDriver ? DriverDocument(Driver()) : TagDocument(), "Tank high");
    bool stayed_open = false;
    TModalHook hook([&](QDialog& dialog) {
      c.edit(dialog);
      PressOk(dialog);
      // Only a rejected OK leaves the dialog visible, so this tells the two outcomes apart.
      stayed_open = dialog.isVisible();
      if (!stayed_open) return;
      QWidget& red = Child<QWidget>(dialog, c.red);
      EXPECT_TRUE(IsRed(red));
      EXPECT_TRUE(red.isVisibleTo(&dialog)) << "the red field's page is shown";
      PressCancel(dialog);
    });
    const int result = Edit(c.kind, buffers);
    // A red field name means the dialog had to stay open and Edit returned 0 or less after Cancel.
    // An empty name means OK closed it with a positive result.
    EXPECT_EQ(stayed_open, *c.red != '\0');
    EXPECT_EQ(result > 0, *c.red == '\0');
  }
}

// Switches a serial driver to TCP server and reads the stored properties back as the driver reads
// them. The serial port and host are cleared, the "none" start character is stored as -1 and the
// blank end character as 32. Untouched settings such as solin keep their values. The unchanged
// event-mode driver returns 1 + 4 + 16; with MonitorsCheck cleared the 1 is missing.
TEST_F(SerialDialogsTest, TcpChoicesAreStoredAsTheLinkReadsThem) {
  TEditBuffers buffers(DriverDocument(Driver()));
  TModalHook hook([&](QDialog& dialog) {
    Child<QRadioButton>(dialog, "TcpRB").setChecked(true);
    Child<QRadioButton>(dialog, "TcpServerRB").setChecked(true);
    Child<QLineEdit>(dialog, "TcpPortEdit").setText("5023");
    Child<QLineEdit>(dialog, "ListenAddressEdit").setText("127.0.0.1");
    Child<QCheckBox>(dialog, "MonitorsCheck").setChecked(false);
    Child<QComboBox>(dialog, "SolOutCB").setCurrentIndex(0);   // none
    Child<QComboBox>(dialog, "EolOutCB").setCurrentIndex(32);  // blank
    PressOk(dialog);
  });
  EXPECT_EQ(module_.EditDriver(buffers), 4 + 16);
  const DriverProperties p = ReadDriverProperties(buffers.Properties());
  EXPECT_EQ(p.link.com, "");
  EXPECT_EQ(p.link.host, "");
  EXPECT_EQ(p.link.tcpport, 5023);
  EXPECT_EQ(p.link.listenaddress, "127.0.0.1");
  EXPECT_EQ(p.link.solout, -1);
  EXPECT_EQ(p.link.eolout, 32);
  EXPECT_EQ(p.link.solin, 2);
  EXPECT_FALSE(p.monitors);
  EXPECT_EQ(buffers.Summary(), "TCP-server, port: 5023");
}

// In command mode no monitor dialog opens. One message box is shown and recorded by the answerer,
// the result is 2, the seeded summary is cleared and the document is left as it was.
TEST_F(SerialDialogsTest, InCommandModeTheMonitorHasNothingToSet) {
  TEditBuffers buffers(MonitorDocument());
  buffers.summary[0] = 's';
  gui::ScopedBoxAnswerer boxes;
  EXPECT_EQ(module_.EditMonitor(DriverDocument(Driver(true, true)), buffers), 2);
  EXPECT_EQ(buffers.Summary(), "");
  EXPECT_EQ(buffers.Properties(), MonitorDocument());
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "No specific Monitor properties have to be specified!");
}

// Runs with scripting off, in event mode and in command mode. Text set on the disabled command
// field is not stored, so the command stays "READ 1" in event mode. Clearing SingleCheck drops the
// solve filter from the stored tag.
TEST_F(SerialDialogsTest, TheCommandIsEditedInCommandModeOnly) {
  for (bool command_mode : {false, true}) {
    TEditBuffers buffers(TagDocument(), "Tank high");
    TModalHook hook([&](QDialog& dialog) {
      QLineEdit& command = Child<QLineEdit>(dialog, "CommandEdit");
      EXPECT_EQ(command.isEnabled(), command_mode);
      EXPECT_EQ(Child<QComboBox>(dialog, "TypeCB").count(), 2);  // ERROR and WARNING only
      command.setText("READ 2");
      Child<QCheckBox>(dialog, "SingleCheck").setChecked(false);
      PressOk(dialog);
    });
    ASSERT_EQ(module_.EditTag(DriverDocument(Driver(false, command_mode)), MonitorDocument(), 2, buffers), 2);
    const MonitorTagProperties tag = ReadTagDocument(buffers.Properties());
    EXPECT_EQ(tag.command, command_mode ? "READ 2" : "READ 1");
    EXPECT_EQ(tag.solve_filter.Text(), "");  // stored for single tags only
  }
}

TEST_F(SerialDialogsTest, ScriptPagesFollowTheDriversScripting) {
  // Scripting off: no script page, and the script is stored disabled.
  {
    TEditBuffers buffers(MonitorDocument());
    // The driver has scripting off, so both script pages stay hidden. The script is stored
    // disabled although the document had it enabled, and its text is kept.
    TModalHook hook([&](QDialog& dialog) {
      EXPECT_FALSE(PageShown(dialog, "Pre-process script"));
      EXPECT_FALSE(PageShown(dialog, "Test"));
      PressOk(dialog);
    });
    ASSERT_EQ(module_.EditMonitor(DriverDocument(Driver(false)), buffers), 2);
    const MonitorProperties stored = ReadMonitorDocument(buffers.Properties());
    EXPECT_FALSE(stored.script_enable);
    EXPECT_EQ(stored.script, "return prefix + sIncomingMessage;");
  }
  // Checking the box fills an empty memo and shows the test page, whose test
  // runs the script with the driver script.
  {
    // A monitor with no script: its script page shows, but the test page appears only once the box
    // is checked. Checking it also fills the empty memo with a default script.
    MonitorProperties empty;
    TEditBuffers buffers(WriteMonitorDocument(empty));
    TModalHook hook([&](QDialog& dialog) {
      EXPECT_TRUE(PageShown(dialog, "Pre-process script"));
      EXPECT_FALSE(PageShown(dialog, "Test"));
      Child<QCheckBox>(dialog, "PreProcessCheck").setChecked(true);
      EXPECT_EQ(Child<QPlainTextEdit>(dialog, "PreProcessMemo").toPlainText(), "return sIncomingMessage;");
      EXPECT_TRUE(PageShown(dialog, "Test"));
      Child<QPlainTextEdit>(dialog, "PreProcessMemo").setPlainText("return prefix + sIncomingMessage;");
      // Leaves the test page first so that selecting it again is a page change.
      Pages(dialog).setCurrentIndex(0);
      Pages(dialog).setCurrentIndex(PageIndex(dialog, "Test"));  // a fresh host with the edited script
      Child<QLineEdit>(dialog, "PreProcessExampleEdit").setText("pump");
      Child<QPushButton>(dialog, "PreProcessTestButton").click();
      // The driver script's prefix "X" followed by the example text "pump".
      EXPECT_EQ(Child<QPlainTextEdit>(dialog, "PreProcessTestResult").toPlainText(), "Xpump");
      Screenshot(dialog, "serial_monitor_test");
      PressOk(dialog);
    });
    ASSERT_EQ(module_.EditMonitor(DriverDocument(Driver()), buffers), 2);
    EXPECT_TRUE(ReadMonitorDocument(buffers.Properties()).script_enable);
  }
  // A syntax error keeps the dialog open on the script page with the engine's text.
  {
    // A recipient with an invalid reply script. OK is pressed from the first page, so ending on
    // the reply script page shows that the check moved there. Cancel then makes Edit return 0, and
    // the last message box carries the engine's error.
    TEditBuffers buffers(WriteRecipientDocument(Recipient()));
    gui::ScopedBoxAnswerer boxes;
    TModalHook hook([&](QDialog& dialog) {
      Pages(dialog).setCurrentIndex(0);
      Child<QCheckBox>(dialog, "ReplyCheck").setChecked(true);
      Child<QPlainTextEdit>(dialog, "ReplyMemo").setPlainText("return (;");
      Pages(dialog).setCurrentIndex(0);
      PressOk(dialog);
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_TRUE(IsRed(Child<QWidget>(dialog, "ReplyMemo")));
      EXPECT_EQ(Pages(dialog).currentIndex(), PageIndex(dialog, "Reply script"));
      PressCancel(dialog);
    });
    EXPECT_EQ(module_.EditRecipient(DriverDocument(Driver()), buffers), 0);
    ASSERT_FALSE(boxes.Requests().empty());
    EXPECT_TRUE(boxes.Requests().back().text.contains("SyntaxError")) << boxes.Requests().back().text.toStdString();
  }
}

// The format test gives what the driver would write for the example message
// (sequence number 12: reference 123), through the format script.
TEST_F(SerialDialogsTest, FormatTestGivesTheTextTheDriverWrites) {
  // Fixed-text cases expect the recipient's own texts by status; sentence cases expect text after
  // a date prefix. The format script appends the sequence number and the recipient, which the
  // example gives as 123 and "Engineer A".
  struct Case {
    bool fixed_text;
    const char* type;
    const char* status;
    const char* expected;  // after the date for sentences
  };
  // "Rejected" writes the alarm text, as "Dispatch Message" does.
  const Case cases[] = {
      {true, "ERROR", "Dispatch Message", "ON|123|Engineer A"},
      {true, "ERROR", "Action taken", "ACK|123|Engineer A"},
      {true, "ERROR", "Solved", "OFF|123|Engineer A"},
      {true, "ERROR", "Rejected", "ON|123|Engineer A"},
      {true, "HEARTBEAT", "Dispatch Message", ""},  // the heartbeat text is empty: nothing is written
      {false, "WARNING", "Dispatch Message", "123 SUPPORT WARNING, Pump failed, Monitor1/ProcessA|123|Engineer A"},
      {false, "ERROR", "Action taken", "123 Engineer B is taking action, Pump failed, Monitor1/ProcessA|123|Engineer A"},
  };
  RecipientProperties recipient = Recipient();
  // Without a heartbeat text the heartbeat case writes nothing at all, not even the format
  // script's additions.
  recipient.heartbeat.clear();
  recipient.format_script = "return sOutputMessage + '|' + iSequenceNumber + '|' + sRecipient;";
  // The same recipient is reused; each case sets only fixedtext before writing it into fresh
  // buffers.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.status);
    recipient.fixedtext = c.fixed_text;
    TEditBuffers buffers(WriteRecipientDocument(recipient));
    std::string result;
    TModalHook hook([&](QDialog& dialog) {
      Pages(dialog).setCurrentIndex(PageIndex(dialog, "Format test"));
      Child<QComboBox>(dialog, "FormatTypeCB").setCurrentText(c.type);
      Child<QComboBox>(dialog, "FormatStatusCB").setCurrentText(c.status);
      Child<QPushButton>(dialog, "FormatTestButton").click();
      result = Child<QPlainTextEdit>(dialog, "FormatTestResult").toPlainText().toStdString();
      // Only one sentence case is saved as a screenshot.
      if (!c.fixed_text && std::string(c.status) == "Action taken") Screenshot(dialog, "serial_recipient_format_test");
      PressCancel(dialog);
    });
    module_.EditRecipient(DriverDocument(Driver()), buffers);
    if (c.fixed_text) {
      EXPECT_EQ(result, c.expected);
    } else {
      // "yyyy/mm/dd hh:nn:ss, " and the sentence.
      ASSERT_GE(result.size(), 21u);
      EXPECT_EQ(result[4], '/');
      EXPECT_EQ(result.substr(19, 2), ", ");
      EXPECT_EQ(result.substr(21), c.expected);
    }
  }
}

// Checking FixedTextCheck replaces the recipient's flags (2 + 4 + 32 + 8) with a value that
// depends on the action text. The result and the stored flags must be that same value.
TEST_F(SerialDialogsTest, FixedTextsForceTheBoxesAnActuatorNeeds) {
  struct Case {
    const char* action_text;
    int flags;
  };
  // Solved and cancelled always; action taken only when there is an action
  // text to write (the engine passes that notification only when asked to).
  const Case cases[] = {{"ACK", 2 + 16 + 32 + 64}, {"", 2 + 32 + 64}};
  for (const Case& c : cases) {
    RecipientProperties recipient = Recipient();
    recipient.heartbeat.clear();
    TEditBuffers buffers(WriteRecipientDocument(recipient));
    TModalHook hook([&](QDialog& dialog) {
      Child<QCheckBox>(dialog, "FixedTextCheck").setChecked(true);
      Child<QLineEdit>(dialog, "ActionTextEdit").setText(c.action_text);
      // With fixed texts the hint box and the heartbeat field are disabled, while the solve text
      // stays editable.
      EXPECT_FALSE(Child<QCheckBox>(dialog, "NoHintsCheck").isEnabled());
      EXPECT_FALSE(Child<QLineEdit>(dialog, "HeartbeatEdit").isEnabled());
      EXPECT_TRUE(Child<QLineEdit>(dialog, "SolveTextEdit").isEnabled());
      PressOk(dialog);
    });
    EXPECT_EQ(module_.EditRecipient(DriverDocument(Driver()), buffers), c.flags);
    const RecipientProperties stored = ReadRecipientDocument(buffers.Properties());
    EXPECT_TRUE(stored.fixedtext);
    EXPECT_EQ(stored.flags, c.flags);
    EXPECT_EQ(stored.actiontext, c.action_text);
  }
}

// A properties element naming another driver counts as unreadable. Each dialog must still open,
// with the interval at 60 and the filters empty.
TEST_F(SerialDialogsTest, AnUnreadableDocumentOpensWithDefaultsAndSaysSo) {
  struct Case {
    Kind kind;
    const char* field;
    const char* default_text;
  };
  const Case cases[] = {{Kind::kDriver, "IntervalEdit", "60"},
                        {Kind::kMonitor, "FilterEdit", ""},
                        {Kind::kTag, "TagFilterEdit", ""},
                        {Kind::kRecipient, "FilterEdit", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ExpectUnreadableDocumentOpensWithDefaults(
        module_, c.kind, "<properties driver=\"qx_sms\"/>",
        [&](QDialog& dialog) { EXPECT_EQ(Child<QLineEdit>(dialog, c.field).text(), c.default_text); },
        DriverDocument(Driver()), MonitorDocument());
  }
}

// The client document puts HostEdit and TcpPortEdit in the chain. Starting from the first name,
// Tab must visit the listed names in order and end on the buttons.
TEST_F(SerialDialogsTest, TabGoesThroughTheFieldsInTheirVisualOrder) {
  DriverProperties client = Driver();
  client.link.com.clear();
  client.link.host = "panel.example";
  struct Case {
    Kind kind;
    std::string document;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {Kind::kDriver, DriverDocument(client),
       {"SerialRB", "TcpRB", "TcpClientRB", "TcpServerRB", "HostEdit", "TcpPortEdit", "OkButton", "CancelButton"}},
      {Kind::kTag, TagDocument(),
       {"TagNameEdit", "TypeCB", "CategoryCB", "SingleCheck", "TagFilterEdit", "SolveFilterEdit", "ForwardEdit",
        "ReplyEdit", "OkButton", "CancelButton"}},
      {Kind::kRecipient, WriteRecipientDocument(Recipient()),
       {"FilterEdit", "FixedTextCheck", "HeartbeatEdit", "NoHintsCheck", "NoActionTakenCheck", "NoSolvedCheck",
        "NoRejectedCheck", "NoCancelledCheck", "OkButton", "CancelButton"}},
  };
  for (const Case& c : cases) {
    TEditBuffers buffers(c.document, "Tank high");
    TModalHook hook([&](QDialog& dialog) {
      EXPECT_EQ(Pages(dialog).currentIndex(), 0) << "opens on its first page";
      EXPECT_EQ(TabOrder(dialog, c.order.front()), c.order);
      PressCancel(dialog);
    });
    // The result is not checked; only the hook's expectations matter.
    Edit(c.kind, buffers);
  }
}

}  // namespace
}  // namespace telvar::serial
