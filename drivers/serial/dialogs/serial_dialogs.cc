// QX_Serial_dialogs.so: the property dialogs of the serial driver, loaded by
// QX_Serial.so's edit exports (drivers/toolkit/dialogs_companion.h).
//
// Every document is written with the driver's own writers, and the format
// test gives the text through the driver's own text code (OutgoingText), so
// what the dialogs show is what the driver reads and sends.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>
#include <string>

#include "core/driver_abi.h"
#include "drivers/serial/dialogs/serial_dialog_rules.h"
#include "drivers/serial/dialogs/serial_forms.h"
#include "drivers/serial/driver_properties.h"
#include "drivers/serial/serial_documents.h"
#include "drivers/toolkit/dialogs/dialog_exports.h"
#include "drivers/toolkit/dialogs/dialog_parts.h"
#include "drivers/toolkit/dialogs/property_dialog.h"
#include "drivers/toolkit/dialogs/script_pages.h"
#include "drivers/toolkit/dialogs/serial_controls.h"
#include "drivers/toolkit/dialogs/test_message_fields.h"
#include "drivers/toolkit/message_text.h"
#include "gui/message_boxes.h"

namespace telvar::serial {
namespace {

using dialogs::Frame;
using dialogs::FromBytes;
using dialogs::Made;
using dialogs::Named;
using dialogs::Page;
using dialogs::TEditCall;
using dialogs::ToBytes;

// The result that the monitor dialog returns, and also what the export returns when command mode
// skips the dialog, so both paths report the same value.
constexpr int kMonitorResult = 2;

// Driver -----------------------------------------------------------------------

class TSerialDriverDialog : public dialogs::TPropertyDialog {
 public:
  // The serial line controls are built into serial_settings, which is then handed to the
  // connection form. The form places it in its serial group and enables it only while the serial
  // radio is checked. The line controls stay owned by this dialog through line_.
  explicit TSerialDriverDialog(const TEditCall& call)
      : TPropertyDialog(call), record_(ReadDriverProperties(call.document)) {
    auto* serial_settings = new QWidget;
    auto* serial_form = new QFormLayout(serial_settings);
    serial_form->setContentsMargins(0, 0, 0, 0);
    line_ = std::make_unique<dialogs::TSerialLineControls>(serial_settings, serial_form, QStringLiteral("Serial"));
    connection_ = new TSerialConnectionForm(serial_settings);
    protocol_ = new TSerialProtocolForm;

    auto* script = new QWidget;
    auto* script_layout = new QVBoxLayout(script);
    scripting_ = Named(new QCheckBox(QStringLiteral("Enable scripting")), "ScriptingCheck");
    script_ = Named(new QPlainTextEdit, "DriverScriptMemo");
    script_->setTabChangesFocus(true);
    auto* script_label = new QLabel(QStringLiteral("Driver script (shared variables and functions)"));
    script_label->setBuddy(script_);
    script_layout->addWidget(scripting_);
    script_layout->addWidget(script_label);
    script_layout->addWidget(script_, 1);

    QTabWidget* tabs =
        Frame(this, QStringLiteral("Telvar Driver, for devices outputting/accepting ASCII data "));
    tabs->addTab(connection_, QStringLiteral("Connection"));
    tabs->addTab(Page(protocol_), QStringLiteral("Protocol"));
    tabs->addTab(script, QStringLiteral("Script"));

    // The serial fields are loaded from the record whatever the connection, so a TCP driver still
    // shows its last serial settings if the user switches back.
    line_->Set(record_.link.com, {.baudrate = record_.link.baudrate,
                                  .databits = record_.link.databits,
                                  .stopbits = record_.link.stopbits,
                                  .parity = record_.link.parity,
                                  .handshake = record_.link.handshake});
    // The connection form's Load sets the radios and the enabled state of the serial widget and
    // the TCP group.
    connection_->Load(record_.link);
    protocol_->Load(record_);
    scripting_->setChecked(record_.script_enable);
    script_->setPlainText(FromBytes(record_.script));
    // These are exactly the controls that Validate can hand to Fail: the port name and whatever
    // the connection and protocol forms report.
    Checked({line_->port(), connection_->host, connection_->port, connection_->listen_address, protocol_->interval});
    layout()->addWidget(MakeButtonRow());
  }

 protected:
  bool Validate() override {
    // The port name is required only for a serial link; connection, then protocol, problems are
    // checked next, and the first one found is reported.
    if (connection_->SerialChosen() && line_->port()->currentText().trimmed().isEmpty()) return Fail(line_->port());
    if (QWidget* invalid = connection_->FirstInvalid()) return Fail(invalid);
    if (QWidget* invalid = protocol_->FirstInvalid()) return Fail(invalid);
    return true;
  }

  // Starts from a copy of the stored record so that fields no page shows keep their values. The
  // serial line codes are overwritten only for a serial link, and connection_->Store leaves the
  // link untouched in that case, so each mode keeps the other mode's stored settings.
  Output Collect() override {
    DriverProperties p = record_;
    if (connection_->SerialChosen()) {
      p.link.com = ToBytes(line_->port()->currentText().trimmed());
      const SerialLineCodes codes = line_->Codes();
      p.link.baudrate = codes.baudrate;
      p.link.databits = codes.databits;
      p.link.stopbits = codes.stopbits;
      p.link.parity = codes.parity;
      p.link.handshake = codes.handshake;
    }
    connection_->Store(p.link);
    protocol_->Store(p);
    p.script_enable = scripting_->isChecked();
    p.script = ToBytes(script_->toPlainText());
    // The document, its summary line and the capability bits are produced from the same edited
    // properties.
    return Made<Output>(DriverDocument(p), DriverSummary(p), DriverCapabilities(p));
  }

 private:
  DriverProperties record_;
  std::unique_ptr<dialogs::TSerialLineControls> line_;
  TSerialConnectionForm* connection_;
  TSerialProtocolForm* protocol_;
  QCheckBox* scripting_;
  QPlainTextEdit* script_;
};

// Monitor ----------------------------------------------------------------------

class TSerialMonitorDialog : public dialogs::TPropertyDialog {
 public:
  // The driver document is read only for its shared script and scripting switch, which the script
  // page needs for running tests.
  explicit TSerialMonitorDialog(const TEditCall& call)
      : TPropertyDialog(call), driver_(ReadDriverProperties(call.driver_document)),
        record_(ReadMonitorDocument(call.document)) {
    filter_ = Named(new QLineEdit, "FilterEdit");
    auto* filter_group =
        new QGroupBox(QStringLiteral(" Filter (Only incoming messages matching all Filter-terms will be accepted by "
                                     "this monitor) "));
    auto* filter_layout = new QVBoxLayout(filter_group);
    filter_layout->addWidget(filter_);

    QTabWidget* tabs = Frame(this, QStringLiteral("Monitor - Properties"));
    tabs->addTab(Page(filter_group), QStringLiteral("Monitor"));
    script_ = new dialogs::TScriptPage(ScriptFunction::kTransform, QStringLiteral("PreProcess"),
                                       QStringLiteral("Pre-process incoming messages with this script"),
                                       driver_.script_enable, driver_.script);
    // The test callback runs only when the user triggers a test, by which time example_ has been
    // created below, even though it is still null while the lambda is built.
    auto* test = new dialogs::TScriptTestPage(
        *script_, QStringLiteral("PreProcess"),
        [this](TScriptHost& host, std::string& result, std::string& error) {
          // The pre-process script is run on the example text as one incoming line.
          return host.RunTransform("", ToBytes(example_->text()), result, error);
        });
    example_ = Named(new QLineEdit(QStringLiteral("ALARM PUMP 3 FAILED")), "PreProcessExampleEdit");
    test->Inputs()->addRow(QStringLiteral("Example text"), example_);
    // Filled before the pages are wired, so that opening stays on the first page.
    script_->SetScript(record_.script_enable, record_.script);
    dialogs::AddScriptPages(tabs, script_, QStringLiteral("Pre-process script"), test, QStringLiteral("Test"));

    // Filter text is shown and stored as given, with no trimming.
    filter_->setText(FromBytes(record_.filter.Text()));
    Checked({script_->Memo()});
    layout()->addWidget(MakeButtonRow());
  }

 protected:
  bool Validate() override {
    return script_->Validate([this](QWidget* control) { return Fail(control); });
  }

  // Filter and script come from the dialog, and every other field keeps its stored value.
  Output Collect() override {
    MonitorProperties p = record_;
    p.filter.SetText(ToBytes(filter_->text()));
    p.script_enable = script_->Enabled();
    p.script = script_->Body();
    return Made<Output>(WriteMonitorDocument(p), FilterSummary(p.filter), kMonitorResult);
  }

 private:
  DriverProperties driver_;
  MonitorProperties record_;
  QLineEdit* filter_;
  QLineEdit* example_ = nullptr;
  dialogs::TScriptPage* script_;
};

// Tag --------------------------------------------------------------------------

class TSerialTagDialog : public dialogs::TPropertyDialog {
 public:
  // The driver document is read here only to learn whether command mode is on, which decides
  // whether the command field can be edited.
  explicit TSerialTagDialog(const TEditCall& call)
      : TPropertyDialog(call), record_(ReadTagDocument(call.document)) {
    const DriverProperties driver = ReadDriverProperties(call.driver_document);
    name_ = Named(new QLineEdit(FromBytes(call.tag_name)), "TagNameEdit");
    type_ = Named(new QComboBox, "TypeCB");
    type_->addItem(QStringLiteral("ERROR"), kTypeError);
    type_->addItem(QStringLiteral("WARNING"), kTypeWarning);
    category_ = Named(new QComboBox, "CategoryCB");
    category_->addItem(QStringLiteral("OPERATOR"), kCategoryOperator);
    category_->addItem(QStringLiteral("SUPPORT"), kCategorySupport);
    category_->addItem(QStringLiteral("R&D"), kCategoryResearch);
    category_->addItem(QStringLiteral("MANAGER"), kCategoryManager);
    // The name, type and category rows are placed above the tag form's own fields.
    form_ = new TSerialTagForm(driver.commandprotocol, {{QStringLiteral("Tag name"), name_},
                                                        {QStringLiteral("Type"), type_},
                                                        {QStringLiteral("Category"), category_}});
    QTabWidget* tabs = Frame(this, QStringLiteral("Tag - Properties"));
    tabs->addTab(Page(form_), QStringLiteral("Tag"));

    // A type or category that the lists do not hold leaves nothing chosen:
    // the user must choose.
    type_->setCurrentIndex(type_->findData(record_.type));
    // findData returns -1 for a value that is not listed, and index -1 clears the selection, which
    // Validate then rejects.
    category_->setCurrentIndex(category_->findData(record_.category));
    form_->Load(record_);
    Checked({name_, type_, category_, form_->filter});
    layout()->addWidget(MakeButtonRow());
    // The width is fixed at 620 and the height follows the content.
    resize(620, sizeHint().height());
  }

 protected:
  // Checks run in field order, so the first missing entry gets the focus: name, type, category,
  // then the tag form.
  bool Validate() override {
    if (name_->text().trimmed().isEmpty()) return Fail(name_);
    if (type_->currentIndex() < 0) return Fail(type_);
    if (category_->currentIndex() < 0) return Fail(category_);
    if (QWidget* invalid = form_->FirstInvalid()) return Fail(invalid);
    return true;
  }

  // The chosen type is returned both as the result and as the type. The tag name is passed as
  // typed, while validation only checked its trimmed form.
  Output Collect() override {
    MonitorTagProperties p = record_;
    p.type = type_->currentData().toInt();
    p.category = category_->currentData().toInt();
    form_->Store(p);
    return {.document = WriteTagDocument(p),
            .summary = FilterSummary(p.filter),
            .result = p.type,
            .tag_name = ToBytes(name_->text()),
            .type = p.type,
            .category = p.category};
  }

 private:
  MonitorTagProperties record_;
  QLineEdit* name_;
  QComboBox* type_;
  QComboBox* category_;
  TSerialTagForm* form_;
};

// Recipient --------------------------------------------------------------------

class TSerialRecipientDialog : public dialogs::TPropertyDialog {
 public:
  // The recipient has two script pages, one formatting outgoing messages and one pre-processing
  // replies, each followed by its own test page, and both run against the driver's shared script.
  explicit TSerialRecipientDialog(const TEditCall& call)
      : TPropertyDialog(call), driver_(ReadDriverProperties(call.driver_document)),
        record_(ReadRecipientDocument(call.document)) {
    form_ = new TSerialRecipientForm;
    QTabWidget* tabs = Frame(this, QStringLiteral("Recipient - Properties"));
    tabs->addTab(form_, QStringLiteral("Recipient"));

    format_ = new dialogs::TScriptPage(ScriptFunction::kFormat, QStringLiteral("Format"),
                                       QStringLiteral("Format output messages with this script"),
                                       driver_.script_enable, driver_.script);
    auto* format_test = new dialogs::TScriptTestPage(
        *format_, QStringLiteral("Format"), [this](TScriptHost& host, std::string& result, std::string& error) {
          return FormatTest(host, result, error);
        });
    // The example-message fields are placed on the format test page, and FormatTest reads them
    // from there.
    message_ = std::make_unique<dialogs::TTestMessageFields>(format_test->Inputs(), QStringLiteral("Format"));
    // Each page is filled before it is wired, so that opening stays on the first page.
    format_->SetScript(record_.format_script_enable, record_.format_script);
    dialogs::AddScriptPages(tabs, format_, QStringLiteral("Format script"), format_test,
                            QStringLiteral("Format test"));

    reply_ = new dialogs::TScriptPage(ScriptFunction::kTransform, QStringLiteral("Reply"),
                                      QStringLiteral("Pre-process replies with this script"), driver_.script_enable,
                                      driver_.script);
    auto* reply_test = new dialogs::TScriptTestPage(
        *reply_, QStringLiteral("Reply"), [this](TScriptHost& host, std::string& result, std::string& error) {
          return host.RunTransform("", ToBytes(example_reply_->text()), result, error);
        });
    // Created after its test lambda; see the monitor dialog for why that works.
    example_reply_ = Named(new QLineEdit(QStringLiteral("1236 ACT")), "ReplyExampleEdit");
    reply_test->Inputs()->addRow(QStringLiteral("Example reply"), example_reply_);
    // Filled before AddScriptPages, as with the format page above.
    reply_->SetScript(record_.reply_script_enable, record_.reply_script);
    dialogs::AddScriptPages(tabs, reply_, QStringLiteral("Reply script"), reply_test, QStringLiteral("Reply test"));

    form_->Load(record_);
    // The two script memos are the controls that Validate may report through the script pages.
    Checked({format_->Memo(), reply_->Memo()});
    layout()->addWidget(MakeButtonRow());
  }

 protected:
  bool Validate() override {
    auto fail = [this](QWidget* control) { return Fail(control); };
    // The format page is checked first, and the reply page only when the format page passes.
    return format_->Validate(fail) && reply_->Validate(fail);
  }

  Output Collect() override {
    const RecipientProperties p = Current();
    // The recipient's flag bits, as the form has just computed them, are returned as the result.
    return Made<Output>(WriteRecipientDocument(p), FilterSummary(p.filter), p.flags);
  }

 private:
  // Combines the stored record with the form and both script pages. Collect and FormatTest both
  // use it, so a test sees the user's unsaved edits.
  RecipientProperties Current() const {
    RecipientProperties p = record_;
    form_->Store(p);
    p.format_script_enable = format_->Enabled();
    p.format_script = format_->Body();
    p.reply_script_enable = reply_->Enabled();
    p.reply_script = reply_->Body();
    return p;
  }

  // The text the driver would write for the example message, as this
  // recipient's last open message, through the format script on the page.
  bool FormatTest(TScriptHost& host, std::string& result, std::string& error) const {
    const TTelvarMessage message = message_->Message();
    // The driver's own outgoing-text code is used, so the test shows what would actually be sent.
    const std::string text = OutgoingText(Current(), 1, message);
    if (text.empty()) {
      result.clear();  // the driver writes nothing for such a message
      return true;
    }
    // The script receives the arguments built from the example message and its outgoing text, and
    // fills result or error.
    return host.RunFormat("", FormatArgumentsOf(message, text), result, error);
  }

  DriverProperties driver_;
  RecipientProperties record_;
  TSerialRecipientForm* form_;
  dialogs::TScriptPage* format_;
  dialogs::TScriptPage* reply_;
  std::unique_ptr<dialogs::TTestMessageFields> message_;
  QLineEdit* example_reply_ = nullptr;
};

// The one identity string that all four edit exports pass along.
std::string Identity() { return std::string(kDriverIdentity); }

}  // namespace
}  // namespace telvar::serial

namespace dialogs = telvar::dialogs;
namespace serial = telvar::serial;

extern "C" {

// Edits a monitor, but in command mode it opens no dialog. A null driver document is read as empty
// text.
QXDRV_EXPORT int _QxDrv_EditMonitorProperties(const char* driver_properties, char* monitor_properties,
                                              char* summary) {
  try {
    // In command mode the driver polls the tags' commands: a monitor has
    // nothing of its own to set.
    if (serial::ReadDriverProperties(driver_properties ? driver_properties : "").commandprotocol) {
      // The notice is shown only when a Qt application exists; without one, the call just writes
      // the empty summary and returns.
      if (QApplication::instance())
        telvar::gui::ShowInformation(nullptr, QStringLiteral("No specific Monitor properties have to be specified!"));
      // monitor_properties is left as it came; only the summary buffer is cleared, within
      // QXDRV_SUMMARY_SIZE.
      dialogs::PutText(summary, QXDRV_SUMMARY_SIZE, "");
      return serial::kMonitorResult;
    }
  } catch (...) {
    // An exception while reading the driver document ends the call with 0, without running the
    // dialog.
    return 0;
  }
  return dialogs::RunEdit(
      dialogs::MakeMonitorCall(serial::Identity(), driver_properties, monitor_properties, summary),
      dialogs::Factory<serial::TSerialMonitorDialog>());
}

}  // extern "C"

// The driver, tag and recipient editors are exported with the same identity and their dialog
// classes.
TELVAR_DIALOGS_DRIVER_EXPORT(telvar::serial::Identity(), telvar::serial::TSerialDriverDialog)
TELVAR_DIALOGS_TAG_EXPORT(telvar::serial::Identity(), telvar::serial::TSerialTagDialog)
TELVAR_DIALOGS_RECIPIENT_EXPORT(telvar::serial::Identity(), telvar::serial::TSerialRecipientDialog)
