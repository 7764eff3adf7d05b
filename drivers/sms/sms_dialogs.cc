// QX_SMS_dialogs.so: the property dialogs of the SMS driver, loaded by
// QX_SMS.so's edit exports (drivers/toolkit/dialogs_companion.h). Every
// document is written by the driver's own writers (sms_documents.h), and the
// recipient's format test builds its text with the driver's own OutgoingText.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <memory>
#include <string>

#include "core/driver_abi.h"
#include "core/message.h"
#include "drivers/sms/sms_documents.h"
#include "drivers/sms/sms_driver.h"
#include "drivers/toolkit/dialogs/dialog_exports.h"
#include "drivers/toolkit/dialogs/property_dialog.h"
#include "drivers/toolkit/dialogs/script_pages.h"
#include "drivers/toolkit/dialogs/serial_controls.h"
#include "drivers/toolkit/dialogs/test_message_fields.h"
#include "drivers/toolkit/message_text.h"
#include "gui/message_boxes.h"
#include "platform/clock.h"
#include "platform/tcp_stream.h"

namespace telvar::sms {
namespace {

using dialogs::FromBytes;
using dialogs::TEditCall;
using dialogs::ToBytes;

// What Collect reports in output.result for this dialog; the monitor dialog reports
// kMonitorResult, the tag dialog its type and the recipient dialog its flags.
constexpr int kDriverResult = 21;  // monitors, event-driven monitors, recipients
constexpr int kMonitorResult = 2;
// The interval is stored as a fraction of a day: 60 seconds are 60 / 86400, about 0.000694.
constexpr double kSecondsPerDay = 86400.0;

// The edit belongs to its Qt parent and is never deleted here.
QLineEdit* MakeEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromUtf8(name));
  return edit;
}

// Shows the test's outcome; the busy cursor is on while the link works.
void ShowTestOutcome(QWidget* parent, bool ok, const std::string& text) {
  if (ok)
    gui::ShowInformation(parent, FromBytes(text));
  else
    gui::ShowError(parent, FromBytes(text));
}

// Edits the driver document: the constructor parses call.document into record_ and fills the
// controls from it, Validate checks the connection and interval, Collect writes the controls back
// through FromControls, and the two test buttons open a real link with the values on screen.
class TDriverDialog : public dialogs::TPropertyDialog {
 public:
  // record_ is parsed in the initializer so the constructor body can fill every control from it;
  // fields the dialog does not show survive because FromControls starts from this copy.
  explicit TDriverDialog(const TEditCall& call) : TPropertyDialog(call), record_(ReadDriverDocument(call.document)) {
    setWindowTitle(QStringLiteral("Telvar SMS Driver (GSM)"));
    auto* layout = new QVBoxLayout(this);

    auto* connection = new QGroupBox(QStringLiteral("Connection"), this);
    auto* connection_layout = new QVBoxLayout(connection);
    serial_choice_ = new QRadioButton(QStringLiteral("Local serial connection"), connection);
    serial_choice_->setObjectName(QStringLiteral("SerialConnectionRB"));
    tcp_choice_ = new QRadioButton(QStringLiteral("TCP/IP network connection"), connection);
    tcp_choice_->setObjectName(QStringLiteral("TcpConnectionRB"));
    auto* choices = new QHBoxLayout();
    choices->addWidget(serial_choice_);
    choices->addWidget(tcp_choice_);
    choices->addStretch(1);
    connection_layout->addLayout(choices);
    // Page 0 is the serial form and page 1 the TCP form, in the order they are added; the radio
    // toggle and the fill code rely on those indexes.
    pages_ = new QStackedWidget(connection);
    auto* serial_page = new QWidget(pages_);
    auto* serial_form = new QFormLayout(serial_page);
    line_ = std::make_unique<dialogs::TSerialLineControls>(serial_page, serial_form, QString());
    auto* tcp_page = new QWidget(pages_);
    auto* tcp_form = new QFormLayout(tcp_page);
    host_ = MakeEdit(tcp_page, "HostEdit");
    tcp_form->addRow(QStringLiteral("IP Address/host"), host_);
    tcp_port_ = new QSpinBox(tcp_page);
    tcp_port_->setObjectName(QStringLiteral("TcpPortSpin"));
    tcp_port_->setRange(0, 99999);  // 1 to 65535 is checked on OK, so a stored 0 or 70000 reads back
    tcp_form->addRow(QStringLiteral("TCP Port#"), tcp_port_);
    pages_->addWidget(serial_page);
    pages_->addWidget(tcp_page);
    connection_layout->addWidget(pages_);
    layout->addWidget(connection);

    auto* smsc = new QGroupBox(QStringLiteral("SMSC phone#"), this);
    auto* smsc_layout = new QHBoxLayout(smsc);
    sim_centre_ = new QRadioButton(QStringLiteral("Phone# on SIM"), smsc);
    sim_centre_->setObjectName(QStringLiteral("SimSmscRB"));
    custom_centre_ = new QRadioButton(QStringLiteral("Custom phone#"), smsc);
    custom_centre_->setObjectName(QStringLiteral("CustomSmscRB"));
    provider_ = MakeEdit(smsc, "ProviderEdit");
    smsc_layout->addWidget(sim_centre_);
    smsc_layout->addWidget(custom_centre_);
    smsc_layout->addWidget(provider_, 1);
    layout->addWidget(smsc);

    auto* general = new QFormLayout();
    interval_ = new QSpinBox(this);
    interval_->setObjectName(QStringLiteral("IntervalSpin"));
    interval_->setRange(0, 999999);  // 1 to 3600 is checked on OK
    interval_->setSuffix(QStringLiteral(" s"));
    general->addRow(QStringLiteral("Polling interval (seconds)"), interval_);
    layout->addLayout(general);

    script_enable_ = new QCheckBox(QStringLiteral("Enable scripting"), this);
    script_enable_->setObjectName(QStringLiteral("ScriptEnableCheck"));
    script_ = new QPlainTextEdit(this);
    script_->setObjectName(QStringLiteral("DriverScriptMemo"));
    script_->setTabChangesFocus(true);
    script_->setMinimumHeight(80);
    layout->addWidget(script_enable_);
    layout->addWidget(script_);

    auto* test = new QGroupBox(QStringLiteral("Test"), this);
    auto* test_layout = new QHBoxLayout(test);
    auto* test_phone_label = new QLabel(QStringLiteral("Test phone#"), test);
    test_phone_ = MakeEdit(test, "TestPhoneEdit");
    test_phone_label->setBuddy(test_phone_);
    auto* test_connection = new QPushButton(QStringLiteral("Test connection"), test);
    test_connection->setObjectName(QStringLiteral("TestConnectionButton"));
    test_connection->setAutoDefault(false);
    auto* send_test = new QPushButton(QStringLiteral("Send test message"), test);
    send_test->setObjectName(QStringLiteral("SendTestButton"));
    send_test->setAutoDefault(false);
    test_layout->addWidget(test_connection);
    test_layout->addWidget(test_phone_label);
    test_layout->addWidget(test_phone_, 1);
    test_layout->addWidget(send_test);
    // Tab through the test row in the order it reads.
    QWidget::setTabOrder(test_connection, test_phone_);
    QWidget::setTabOrder(test_phone_, send_test);
    layout->addWidget(test);
    layout->addWidget(MakeButtonRow());

    // Only the serial button is wired: both radio buttons share a parent, so Qt's auto-exclusivity
    // unchecks serial whenever TCP is checked, and that toggled(false) switches to the TCP page.
    connect(serial_choice_, &QRadioButton::toggled, this, [this](bool serial) { pages_->setCurrentIndex(serial ? 0 : 1); });
    // The provider edit follows the custom button, which shares its group with the SIM button in
    // the same way.
    connect(custom_centre_, &QRadioButton::toggled, provider_, &QWidget::setEnabled);
    connect(script_enable_, &QCheckBox::toggled, script_, &QWidget::setEnabled);
    connect(test_connection, &QPushButton::clicked, this, [this]() { RunLinkTest(false); });
    connect(send_test, &QPushButton::clicked, this, [this]() { RunLinkTest(true); });

    // Fill from the record.
    const bool serial = !record_.line.com.empty();
    serial_choice_->setChecked(serial);
    tcp_choice_->setChecked(!serial);
    // Set directly because unchecking an already unchecked button emits nothing: with a TCP record
    // the serial button never toggles, and the stack would stay on its first page.
    pages_->setCurrentIndex(serial ? 0 : 1);
    SerialLineCodes codes;
    codes.baudrate = record_.line.baudrate;
    codes.databits = record_.line.databits;
    codes.stopbits = record_.line.stopbits;
    codes.parity = record_.line.parity;
    codes.handshake = record_.line.handshake;
    // Without a stored port the serial page is filled with "COM1"; the line codes are loaded in
    // both modes, and FromControls copies them back in both modes.
    line_->Set(serial ? record_.line.com : "COM1", codes);
    host_->setText(FromBytes(record_.host));
    tcp_port_->setValue(record_.tcpport);
    const bool custom = !record_.provider.empty();
    custom_centre_->setChecked(custom);
    sim_centre_->setChecked(!custom);
    // Set here for the same reason as the page: a SIM record never toggles the custom button.
    provider_->setEnabled(custom);
    provider_->setText(FromBytes(record_.provider));
    // Rounded to whole seconds for the spin box: a stored 0.0001 day is 8.64 s and shows as 9; the
    // rounded value is kept to notice a change later.
    stored_seconds_ = static_cast<int>(std::lround(record_.interval * kSecondsPerDay));
    interval_->setValue(stored_seconds_);
    script_enable_->setChecked(record_.script_enable);
    // The script box needs the same direct set, since an unticked record never toggles the check
    // box.
    script_->setEnabled(record_.script_enable);
    script_->setPlainText(FromBytes(record_.script));
    Checked({line_->port(), host_, tcp_port_, interval_, test_phone_});
  }

 protected:
  // Serial mode needs a port name; TCP mode needs a non-blank host and a port in the platform's
  // range; the polling interval must be 1 to 3600 seconds in either mode, tighter than the spin
  // box allows.
  bool Validate() override {
    if (serial_choice_->isChecked()) {
      if (line_->Port().empty()) return Fail(line_->port());
    } else {
      if (host_->text().trimmed().isEmpty()) return Fail(host_);
      // The link's connect refuses any other port.
      if (tcp_port_->value() < platform::kFirstTcpPort || tcp_port_->value() > platform::kLastTcpPort)
        return Fail(tcp_port_);
    }
    if (interval_->value() < 1 || interval_->value() > 3600) return Fail(interval_);
    return true;
  }

  // Summary examples: "Port: COM1,9600, SMSC:" for a serial link using the SIM's centre, "Host:
  // gsmbox:4001, SMSC:+4912345" for TCP with a custom centre.
  Output Collect() override {
    record_ = FromControls();
    Output output;
    output.document = WriteDriverDocument(record_);
    const std::string centre = record_.provider;
    if (!record_.line.com.empty())
      output.summary = "Port: " + record_.line.com + "," + std::to_string(record_.line.baudrate) + ", SMSC:" + centre;
    else
      output.summary = "Host: " + record_.host + ":" + std::to_string(record_.tcpport) + ", SMSC:" + centre;
    output.result = kDriverResult;
    return output;
  }

 private:
  // Builds the properties from the controls on top of record_, for both Collect and the link
  // tests. An empty port name is what marks TCP mode when the document is read again, and an empty
  // provider marks the SIM's centre; the serial line codes are copied in either mode.
  DriverProperties FromControls() const {
    DriverProperties p = record_;
    if (serial_choice_->isChecked()) {
      p.line.com = line_->Port();
    } else {
      p.line.com.clear();
    }
    const SerialLineCodes codes = line_->Codes();
    p.line.baudrate = codes.baudrate;
    p.line.databits = codes.databits;
    p.line.stopbits = codes.stopbits;
    p.line.parity = codes.parity;
    p.line.handshake = codes.handshake;
    p.host = ToBytes(host_->text());
    p.tcpport = tcp_port_->value();
    p.provider = custom_centre_->isChecked() ? ToBytes(provider_->text()) : std::string();
    // The stored interval stays exact unless the seconds were changed.
    if (interval_->value() != stored_seconds_) p.interval = interval_->value() / kSecondsPerDay;
    p.script_enable = script_enable_->isChecked();
    p.script = ToBytes(script_->toPlainText());
    return p;
  }

  // "Test connection" and "Send test message": the link as the driver opens
  // it, on this thread, bounded by the link's own time-outs.
  void RunLinkTest(bool send) {
    const std::string phone = ToBytes(test_phone_->text());
    // Sending needs a phone number of at least two bytes; the connection test ignores the field.
    if (send && phone.size() < 2) {
      Fail(test_phone_);
      return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool ok = false;
    std::string text;
    try {
      // Uses the values on screen, not the stored record, so a setting can be tried before OK.
      const DriverProperties properties = FromControls();
      std::string error;
      std::unique_ptr<TSms> link = OpenSmsLink(properties, platform::SystemClock(), &error);
      if (!link) {
        // OpenSmsLink gives null with an optional reason; without one a fixed text is shown.
        text = error.empty() ? "Undefined communication channel!" : error;
      } else if (!link->InitModem(properties.provider)) {
        text = link->ErrorText();
      } else if (!send) {
        ok = true;
        text = "OK, GSM-MODEM detected!";
      } else if (!link->Submit(phone, "Telvar test message")) {
        text = link->ErrorText();
      } else {
        ok = true;
        text = "OK, Message transmitted!";
      }
    } catch (const std::exception& e) {
      text = std::string("Error, Exception: ") + e.what();
    }
    // The cursor is restored before the outcome box opens, so the box does not show the busy
    // cursor.
    QApplication::restoreOverrideCursor();
    ShowTestOutcome(this, ok, text);
  }

  // The last document read or collected; FromControls starts from it.
  DriverProperties record_;
  // The interval in whole seconds as first shown, compared in FromControls.
  int stored_seconds_ = 0;
  QRadioButton* serial_choice_;
  QRadioButton* tcp_choice_;
  QStackedWidget* pages_;
  // Owned here, unlike the widgets, which their Qt parents delete.
  std::unique_ptr<dialogs::TSerialLineControls> line_;
  QLineEdit* host_;
  QSpinBox* tcp_port_;
  QRadioButton* sim_centre_;
  QRadioButton* custom_centre_;
  QLineEdit* provider_;
  QSpinBox* interval_;
  QCheckBox* script_enable_;
  QPlainTextEdit* script_;
  QLineEdit* test_phone_;
};

// The parts of the driver document that the other dialogs need.
struct TScripting {
  bool on = false;
  std::string driver_script;
};

// Reads the whole driver document; the script is passed only when scripting is on, otherwise it is
// empty.
TScripting ScriptingOf(const std::string& driver_document) {
  const DriverProperties driver = ReadDriverDocument(driver_document);
  return {driver.script_enable, driver.script_enable ? driver.script : std::string()};
}

// Edits a monitor: the phone number or ID to watch and an optional pre-process script, with a test
// page that runs the script on an example text.
class TMonitorDialog : public dialogs::TPropertyDialog {
 public:
  explicit TMonitorDialog(const TEditCall& call) : TPropertyDialog(call), record_(ReadMonitorDocument(call.document)) {
    setWindowTitle(QStringLiteral("Monitor - Properties"));
    // The driver-wide scripting switch and script are handed to the script page along with this
    // monitor's own script.
    const TScripting scripting = ScriptingOf(call.driver_document);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("Pages"));
    auto* general = new QWidget(tabs_);
    auto* form = new QVBoxLayout(general);
    auto* phone_label = new QLabel(QStringLiteral("Phone# or ID of the Alarm transmitter"), general);
    phone_ = MakeEdit(general, "PhoneEdit");
    phone_label->setBuddy(phone_);
    form->addWidget(phone_label);
    form->addWidget(phone_);
    form->addStretch(1);
    tabs_->addTab(general, QStringLiteral("General"));

    script_ = new dialogs::TScriptPage(ScriptFunction::kTransform, QStringLiteral("PreProcessScript"),
                                       QStringLiteral("Pre-process incoming messages with a script"), scripting.on,
                                       scripting.driver_script, tabs_);
    script_->SetScript(record_.script_enable, record_.script);
    // The test callback reads example_, which is created right after the test page because the
    // edit goes into that page's input form; example_ is nullptr until then.
    auto* test = new dialogs::TScriptTestPage(
        *script_, QStringLiteral("PreProcess"),
        [this](TScriptHost& host, std::string& result, std::string& error) {
          return host.RunTransform("", ToBytes(example_->text()), result, error);
        },
        tabs_);
    example_ = MakeEdit(test, "ExampleEdit");
    // An ID followed by a separator, the form DecodeDeliverPdu splits into sender and text when
    // the sender field is empty.
    example_->setText(QStringLiteral("SITE1 Temperature too low!"));
    test->Inputs()->addRow(QStringLiteral("Example text"), example_);
    dialogs::AddScriptPages(tabs_, script_, QStringLiteral("Pre-process script"), test,
                            QStringLiteral("Pre-process test"));
    layout->addWidget(tabs_);
    layout->addWidget(MakeButtonRow());
    resize(520, 380);

    phone_->setText(FromBytes(record_.phone));
    Checked({phone_, script_->Memo()});
  }

 protected:
  // A blank phone or ID fails; otherwise the script page checks its own script and reports a
  // failing control through Fail.
  bool Validate() override {
    if (phone_->text().trimmed().isEmpty()) return Fail(phone_);
    return script_->Validate([this](QWidget* control) { return Fail(control); });
  }

  // Only phone and script change; the other fields of record_ are written back as read.
  Output Collect() override {
    record_.phone = ToBytes(phone_->text());
    record_.script_enable = script_->Enabled();
    record_.script = script_->Body();
    Output output;
    output.document = WriteMonitorDocument(record_);
    output.summary = "Phone#:" + record_.phone;
    output.result = kMonitorResult;
    return output;
  }

 private:
  MonitorProperties record_;
  QTabWidget* tabs_;
  QLineEdit* phone_;
  QLineEdit* example_ = nullptr;
  dialogs::TScriptPage* script_;
};

// Each item carries its type constant as data, which findData selects when filling and currentData
// returns on OK; HEARTBEAT is offered only when asked for.
void FillTypes(QComboBox* box, bool heartbeat) {
  box->addItem(QStringLiteral("ERROR"), kTypeError);
  box->addItem(QStringLiteral("WARNING"), kTypeWarning);
  box->addItem(QStringLiteral("HINT"), kTypeHint);
  if (heartbeat) box->addItem(QStringLiteral("HEARTBEAT"), kTypeHeartbeat);
}

// Item data 1 to 4 is the stored category value.
void FillCategories(QComboBox* box) {
  box->addItem(QStringLiteral("OPERATOR"), 1);
  box->addItem(QStringLiteral("SUPPORT"), 2);
  box->addItem(QStringLiteral("R&D"), 3);
  box->addItem(QStringLiteral("MANAGER"), 4);
}

class TTagDialog : public dialogs::TPropertyDialog {
 public:
  explicit TTagDialog(const TEditCall& call) : TPropertyDialog(call), record_(ReadTagDocument(call.document)) {
    setWindowTitle(QStringLiteral("Tag - Properties"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    name_ = MakeEdit(this, "TagNameEdit");
    form->addRow(QStringLiteral("Name"), name_);
    type_ = new QComboBox(this);
    type_->setObjectName(QStringLiteral("TypeCB"));
    // Heartbeats are watched from the level right under a monitor.
    FillTypes(type_, call.level_depth == 2);
    form->addRow(QStringLiteral("Type"), type_);
    category_ = new QComboBox(this);
    category_->setObjectName(QStringLiteral("CategoryCB"));
    FillCategories(category_);
    form->addRow(QStringLiteral("Category"), category_);
    layout->addLayout(form);
    single_ = new QCheckBox(QStringLiteral("Only one alarm associated to this tag can be active simultanuously"), this);
    single_->setObjectName(QStringLiteral("SingleCheck"));
    layout->addWidget(single_);
    auto* texts = new QFormLayout();
    filter_ = MakeEdit(this, "FilterEdit");
    texts->addRow(QStringLiteral("Tag filter"), filter_);
    solve_filter_ = MakeEdit(this, "SolveFilterEdit");
    texts->addRow(QStringLiteral("Solve filter"), solve_filter_);
    forward_ = MakeEdit(this, "ForwardEdit");
    texts->addRow(QStringLiteral("Forward text"), forward_);
    reply_ = MakeEdit(this, "ReplyEdit");
    texts->addRow(QStringLiteral("Reply text"), reply_);
    layout->addLayout(texts);
    layout->addWidget(MakeButtonRow());
    resize(560, sizeHint().height());

    // The name comes from the call, not from the tag document, and goes back in output.tag_name.
    name_->setText(FromBytes(call.tag_name));
    // A stored type or category not in the box gives findData -1 and an empty selection, which
    // Validate then refuses; e.g. a heartbeat tag opened at another depth must be given a new
    // type.
    type_->setCurrentIndex(type_->findData(record_.type));
    category_->setCurrentIndex(category_->findData(record_.category));
    single_->setChecked(record_.single);
    filter_->setText(FromBytes(record_.filter.Text()));
    solve_filter_->setText(FromBytes(record_.solve_filter.Text()));
    forward_->setText(FromBytes(record_.forward));
    reply_->setText(FromBytes(record_.reply));
    connect(single_, &QCheckBox::toggled, this, [this]() { UpdateEnabled(); });
    connect(type_, &QComboBox::currentIndexChanged, this, [this]() { UpdateEnabled(); });
    // Run once so the enabled states match the filled values; the two connections keep them in
    // step afterwards.
    UpdateEnabled();
    Checked({name_, type_, category_, filter_});
  }

 protected:
  bool Validate() override {
    if (name_->text().trimmed().isEmpty()) return Fail(name_);
    if (type_->currentIndex() < 0) return Fail(type_);
    if (category_->currentIndex() < 0) return Fail(category_);
    // A single-alarm tag needs a tag filter.
    if (single_->isChecked() && filter_->text().trimmed().isEmpty()) return Fail(filter_);
    return true;
  }

  // Texts that do not apply are cleared rather than kept: the solve filter unless SolveFilterUsed,
  // the forward text for heartbeats; output.result carries the type.
  Output Collect() override {
    record_.type = type_->currentData().toInt();
    record_.category = category_->currentData().toInt();
    record_.single = single_->isChecked();
    record_.filter.SetText(ToBytes(filter_->text()));
    record_.solve_filter.SetText(SolveFilterUsed() ? ToBytes(solve_filter_->text()) : std::string());
    record_.forward = record_.type == kTypeHeartbeat ? std::string() : ToBytes(forward_->text());
    record_.reply = ToBytes(reply_->text());
    Output output;
    output.document = WriteTagDocument(record_);
    output.summary = "Filter:" + record_.filter.Text();
    output.tag_name = ToBytes(name_->text());
    output.type = record_.type;
    output.category = record_.category;
    output.result = record_.type;
    return output;
  }

 private:
  // Only a single alarm can be solved by a later text, and only an error or
  // a warning is one.
  bool SolveFilterUsed() const {
    const int type = type_->currentData().toInt();
    return single_->isChecked() && (type == kTypeError || type == kTypeWarning);
  }

  // Mirrors Collect: each of these two controls is enabled exactly when its value will be stored.
  void UpdateEnabled() {
    solve_filter_->setEnabled(SolveFilterUsed());
    forward_->setEnabled(type_->currentData().toInt() != kTypeHeartbeat);
  }

  MonitorTagProperties record_;
  QLineEdit* name_;
  QComboBox* type_;
  QComboBox* category_;
  QCheckBox* single_;
  QLineEdit* filter_;
  QLineEdit* solve_filter_;
  QLineEdit* forward_;
  QLineEdit* reply_;
};

// Edits a recipient: phone number, fixed actuator texts, heartbeat text, notification choices, and
// two optional scripts (format outgoing texts, pre-process replies), each with a test page.
class TRecipientDialog : public dialogs::TPropertyDialog {
 public:
  explicit TRecipientDialog(const TEditCall& call)
      : TPropertyDialog(call), record_(ReadRecipientDocument(call.document)) {
    setWindowTitle(QStringLiteral("Recipient - Properties"));
    const TScripting scripting = ScriptingOf(call.driver_document);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("Pages"));

    auto* general = new QWidget(tabs_);
    auto* general_layout = new QVBoxLayout(general);
    auto* top = new QFormLayout();
    phone_ = MakeEdit(general, "PhoneEdit");
    top->addRow(QStringLiteral("Phone#"), phone_);
    general_layout->addLayout(top);
    fixed_ = new QCheckBox(QStringLiteral("Format output message using fixed text format (fixed alarm and solve "
                                          "texts, e.g. to drive an actuator)"),
                           general);
    fixed_->setObjectName(QStringLiteral("FixedTextCheck"));
    general_layout->addWidget(fixed_);
    auto* texts = new QFormLayout();
    alarm_text_ = MakeEdit(general, "AlarmTextEdit");
    texts->addRow(QStringLiteral("Fixed alarm text"), alarm_text_);
    solve_text_ = MakeEdit(general, "SolveTextEdit");
    texts->addRow(QStringLiteral("Fixed solve text"), solve_text_);
    heartbeat_ = MakeEdit(general, "HeartbeatEdit");
    texts->addRow(QStringLiteral("Heartbeat text"), heartbeat_);
    general_layout->addLayout(texts);
    no_hints_ = new QCheckBox(QStringLiteral("Recipient does not want to get Hint messages (alarms only)"), general);
    no_hints_->setObjectName(QStringLiteral("NoHintsCheck"));
    general_layout->addWidget(no_hints_);
    notifications_ = new QGroupBox(QStringLiteral(" Recipient does not want to get any of the following notifications "),
                                   general);
    auto* boxes = new QHBoxLayout(notifications_);
    no_action_ = new QCheckBox(QStringLiteral("Action taken"), notifications_);
    no_action_->setObjectName(QStringLiteral("NoActionTakenCheck"));
    no_solved_ = new QCheckBox(QStringLiteral("Solved"), notifications_);
    no_solved_->setObjectName(QStringLiteral("NoSolvedCheck"));
    no_rejected_ = new QCheckBox(QStringLiteral("Rejected"), notifications_);
    no_rejected_->setObjectName(QStringLiteral("NoRejectedCheck"));
    no_cancelled_ = new QCheckBox(QStringLiteral("Cancelled"), notifications_);
    no_cancelled_->setObjectName(QStringLiteral("NoCancelledCheck"));
    for (QCheckBox* box : {no_action_, no_solved_, no_rejected_, no_cancelled_}) boxes->addWidget(box);
    general_layout->addWidget(notifications_);
    general_layout->addStretch(1);
    tabs_->addTab(general, QStringLiteral("General"));

    format_ = new dialogs::TScriptPage(ScriptFunction::kFormat, QStringLiteral("FormatScript"),
                                       QStringLiteral("Format output messages with a script"), scripting.on,
                                       scripting.driver_script, tabs_);
    format_->SetScript(record_.format_script_enable, record_.format_script);
    auto* format_test = new dialogs::TScriptTestPage(
        *format_, QStringLiteral("Format"),
        [this](TScriptHost& host, std::string& result, std::string& error) { return RunFormatTest(host, result, error); },
        tabs_);
    // Created after format_test because its fields go into that page's input form; RunFormatTest
    // builds its message from them.
    test_message_ = std::make_unique<dialogs::TTestMessageFields>(format_test->Inputs(), QStringLiteral("Test"));
    // This dialog's example message is addressed to the operator.
    test_message_->category()->setCurrentIndex(0);
    dialogs::AddScriptPages(tabs_, format_, QStringLiteral("Format script"), format_test,
                            QStringLiteral("Format test"));

    reply_ = new dialogs::TScriptPage(ScriptFunction::kTransform, QStringLiteral("ReplyScript"),
                                      QStringLiteral("Pre-process replies with a script"), scripting.on,
                                      scripting.driver_script, tabs_);
    reply_->SetScript(record_.reply_script_enable, record_.reply_script);
    auto* reply_test = new dialogs::TScriptTestPage(
        *reply_, QStringLiteral("Reply"),
        [this](TScriptHost& host, std::string& result, std::string& error) {
          return host.RunTransform("", ToBytes(example_reply_->text()), result, error);
        },
        tabs_);
    example_reply_ = MakeEdit(reply_test, "ExampleReplyEdit");
    example_reply_->setText(QStringLiteral("1236 ACT"));
    reply_test->Inputs()->addRow(QStringLiteral("Example reply"), example_reply_);
    dialogs::AddScriptPages(tabs_, reply_, QStringLiteral("Reply script"), reply_test, QStringLiteral("Reply test"));

    layout->addWidget(tabs_);
    layout->addWidget(MakeButtonRow());

    phone_->setText(FromBytes(record_.phone));
    alarm_text_->setText(FromBytes(record_.alarmtext));
    solve_text_->setText(FromBytes(record_.solvetext));
    heartbeat_->setText(FromBytes(record_.heartbeat));
    // Each "no" box is the inverse of a flag bit: a set kRecipientHints leaves the box unchecked.
    no_hints_->setChecked(!(record_.flags & kRecipientHints));
    no_action_->setChecked(!(record_.flags & kRecipientActionTaken));
    no_solved_->setChecked(!(record_.flags & kRecipientSolved));
    no_rejected_->setChecked(!(record_.flags & kRecipientRejected));
    no_cancelled_->setChecked(!(record_.flags & kRecipientCancelled));
    fixed_->setChecked(record_.fixedtext);
    connect(fixed_, &QCheckBox::toggled, this, [this]() { UpdateFixedText(); });
    // Applied once so a stored fixed-text recipient opens with its forced and disabled boxes.
    UpdateFixedText();
    Checked({phone_, format_->Memo(), reply_->Memo()});
  }

 protected:
  // A blank phone fails first; then both script pages validate, the reply page only if the format
  // page passed.
  bool Validate() override {
    if (phone_->text().trimmed().isEmpty()) return Fail(phone_);
    auto fail = [this](QWidget* control) { return Fail(control); };
    return format_->Validate(fail) && reply_->Validate(fail);
  }

  Output Collect() override {
    record_ = FromControls();
    Output output;
    output.document = WriteRecipientDocument(record_);
    output.summary = "Phone:" + record_.phone;
    // output.result carries the flag word built by FromControls.
    output.result = record_.flags;
    return output;
  }

 private:
  // Builds the record from the controls on top of record_. Flags start from kRecipientAlways and
  // gain one bit per unchecked "no" box, plus kRecipientHeartbeat whenever the heartbeat text is
  // non-empty, even while fixed text disables its edit; e.g. with no heartbeat text and only
  // Solved and Cancelled allowed, flags are kRecipientAlways | kRecipientSolved |
  // kRecipientCancelled.
  RecipientProperties FromControls() const {
    RecipientProperties r = record_;
    r.phone = ToBytes(phone_->text());
    r.fixedtext = fixed_->isChecked();
    r.alarmtext = ToBytes(alarm_text_->text());
    r.solvetext = ToBytes(solve_text_->text());
    r.heartbeat = ToBytes(heartbeat_->text());
    int flags = kRecipientAlways;
    if (!no_hints_->isChecked()) flags |= kRecipientHints;
    if (!no_action_->isChecked()) flags |= kRecipientActionTaken;
    if (!no_solved_->isChecked()) flags |= kRecipientSolved;
    if (!no_rejected_->isChecked()) flags |= kRecipientRejected;
    if (!no_cancelled_->isChecked()) flags |= kRecipientCancelled;
    if (!r.heartbeat.empty()) flags |= kRecipientHeartbeat;
    r.flags = flags;
    r.format_script_enable = format_->Enabled();
    r.format_script = format_->Body();
    r.reply_script_enable = reply_->Enabled();
    r.reply_script = reply_->Body();
    return r;
  }

  // Fixed texts drive actuators: a new alarm switches on, the solve text
  // switches off; hints, action-taken and rejected notifications would only
  // switch again, so they are forced off.
  void UpdateFixedText() {
    const bool fixed = fixed_->isChecked();
    alarm_text_->setEnabled(fixed);
    solve_text_->setEnabled(fixed);
    heartbeat_->setEnabled(!fixed);
    no_hints_->setEnabled(!fixed);
    notifications_->setEnabled(!fixed);
    // Only switching fixed text on forces the boxes; switching it off enables them again but
    // leaves their states as they are.
    if (fixed) {
      no_hints_->setChecked(true);
      no_action_->setChecked(true);
      no_rejected_->setChecked(true);
      no_solved_->setChecked(false);
      no_cancelled_->setChecked(false);
    }
  }

  // The text the driver would send for the test message, through the script.
  bool RunFormatTest(TScriptHost& host, std::string& result, std::string& error) const {
    const TTelvarMessage message = test_message_->Message();
    // The recipient's only open message: a fixed solve text is due.
    const std::string text = OutgoingText(FromControls(), message, 1);
    // The driver's own text, built from the unsaved controls, is what the format script receives
    // alongside the message's arguments.
    return host.RunFormat("", FormatArgumentsOf(message, text), result, error);
  }

  RecipientProperties record_;
  QTabWidget* tabs_;
  QLineEdit* phone_;
  QCheckBox* fixed_;
  QLineEdit* alarm_text_;
  QLineEdit* solve_text_;
  QLineEdit* heartbeat_;
  QCheckBox* no_hints_;
  // Disabled as a whole while fixed text is on, so its four boxes cannot be changed then.
  QGroupBox* notifications_;
  QCheckBox* no_action_;
  QCheckBox* no_solved_;
  QCheckBox* no_rejected_;
  QCheckBox* no_cancelled_;
  dialogs::TScriptPage* format_;
  dialogs::TScriptPage* reply_;
  QLineEdit* example_reply_ = nullptr;
  // Owned here; its controls live in the format test page.
  std::unique_ptr<dialogs::TTestMessageFields> test_message_;
};

}  // namespace
}  // namespace telvar::sms

// Hands the driver identity and the four dialog classes, in the order driver, monitor, tag,
// recipient, to the export macro.
TELVAR_DIALOGS_EXPORTS(telvar::sms::kSmsDriverIdentity, telvar::sms::TDriverDialog, telvar::sms::TMonitorDialog,
                       telvar::sms::TTagDialog, telvar::sms::TRecipientDialog)
