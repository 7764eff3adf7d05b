// QX_MODBUS_dialogs.so: the property dialogs of the MODBUS driver, loaded by
// QX_MODBUS.so's edit exports (drivers/toolkit/dialogs_companion.h).
//
// Every document is written with the driver's own writers. The tag dialog's
// "Read" and the recipient's output test use the driver's own link, reading
// and actuator code, so what they show is what the driver would read and
// write.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>
#include <string>

#include "core/driver_abi.h"
#include "drivers/modbus/dialogs/modbus_dialog_rules.h"
#include "drivers/modbus/dialogs/modbus_forms.h"
#include "drivers/modbus/modbus_driver.h"
#include "drivers/toolkit/dialogs/dialog_exports.h"
#include "drivers/toolkit/dialogs/dialog_parts.h"
#include "drivers/toolkit/dialogs/number_fields.h"
#include "drivers/toolkit/dialogs/property_dialog.h"
#include "drivers/toolkit/dialogs/script_pages.h"
#include "drivers/toolkit/dialogs/serial_controls.h"
#include "drivers/toolkit/dialogs/test_message_fields.h"
#include "gui/message_boxes.h"

namespace telvar::modbus {
namespace {

using dialogs::Frame;
using dialogs::FromBytes;
using dialogs::Made;
using dialogs::Named;
using dialogs::Page;
using dialogs::TEditCall;
using dialogs::ToBytes;

// These are result codes returned alongside each document. The tag dialog returns its type
// instead, and the recipient dialog returns its flags.
constexpr int kDriverResult = 21;   // monitors, polled by the driver itself, recipients
constexpr int kMonitorResult = 2;
// Set in every recipient's flags by Collect, whatever the form holds.
constexpr int kRecipientAlways = 2;

// Holds the busy cursor for a blocking exchange with a device.
class TBusyCursor {
 public:
  // Pushes the wait cursor on construction and pops it on destruction, so an early return or
  // exception still restores it. Copying is deleted so each push has exactly one pop.
  TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Driver -----------------------------------------------------------------------

class TModbusDriverDialog : public dialogs::TPropertyDialog {
 public:
  explicit TModbusDriverDialog(const TEditCall& call)
      : TPropertyDialog(call), record_(ReadDriverProperties(call.document)) {
    // The serial line controls are built into this widget, which is handed to the link form; the
    // link form becomes the Connection tab.
    auto* serial_settings = new QWidget;
    auto* serial_form = new QFormLayout(serial_settings);
    serial_form->setContentsMargins(0, 0, 0, 0);
    line_ = std::make_unique<dialogs::TSerialLineControls>(serial_settings, serial_form, QStringLiteral("Serial"));
    link_ = new TModbusLinkForm(serial_settings);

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

    QTabWidget* tabs = Frame(this, QStringLiteral("Telvar MODBUS Driver"));
    tabs->addTab(link_, QStringLiteral("Connection"));
    tabs->addTab(script, QStringLiteral("Script"));

    // Every control is filled from the stored record before Checked and the button row are added.
    line_->Set(record_.com, {.baudrate = record_.baudrate,
                             .databits = record_.databits,
                             .stopbits = record_.stopbits,
                             .parity = record_.parity,
                             .handshake = record_.handshake});
    link_->Load(record_);
    scripting_->setChecked(record_.script_enabled);
    script_->setPlainText(FromBytes(record_.script));
    Checked({line_->port(), link_->host, link_->port, link_->interval, link_->timeout});
    layout()->addWidget(MakeButtonRow());
  }

 protected:
  bool Validate() override {
    // The port is required only when serial is chosen. The link form checks its own fields after
    // that.
    if (link_->SerialChosen() && line_->port()->currentText().trimmed().isEmpty()) return Fail(line_->port());
    if (QWidget* invalid = link_->FirstInvalid()) return Fail(invalid);
    return true;
  }

  Output Collect() override {
    // Starting from the stored record keeps any field this dialog does not show.
    TModbusDriverProperties p = record_;
    // Serial settings are overwritten only when serial is chosen. link_->Store then writes the
    // link form's fields over them.
    if (link_->SerialChosen()) {
      p.com = ToBytes(line_->port()->currentText().trimmed());
      const SerialLineCodes codes = line_->Codes();
      p.baudrate = codes.baudrate;
      p.databits = codes.databits;
      p.stopbits = codes.stopbits;
      p.parity = codes.parity;
      p.handshake = codes.handshake;
    }
    link_->Store(p);
    p.script_enabled = scripting_->isChecked();
    p.script = ToBytes(script_->toPlainText());
    return Made<Output>(DriverDocument(p), DriverSummary(p), kDriverResult);
  }

 private:
  TModbusDriverProperties record_;
  std::unique_ptr<dialogs::TSerialLineControls> line_;
  TModbusLinkForm* link_;
  QCheckBox* scripting_;
  QPlainTextEdit* script_;
};

// Monitor ----------------------------------------------------------------------

class TModbusMonitorDialog : public dialogs::TPropertyDialog {
 public:
  explicit TModbusMonitorDialog(const TEditCall& call)
      : TPropertyDialog(call), record_(ReadMonitorProperties(call.document)) {
    slave_ = Named(new QLineEdit(QString::number(record_.slave)), "SlaveEdit");
    auto* content = new QWidget;
    auto* rows = new QFormLayout(content);
    rows->addRow(QStringLiteral("Module Slave Address (1 to 254)"), slave_);
    QTabWidget* tabs = Frame(this, QStringLiteral("Monitor - Properties"));
    tabs->addTab(Page(content), QStringLiteral("Monitor"));
    Checked(slave_);
    layout()->addWidget(MakeButtonRow());
  }

 protected:
  bool Validate() override {
    // WholeNumberIn yields a value only for a whole number from 1 to 254. Collect dereferences the
    // same check, so it needs a valid field.
    return dialogs::WholeNumberIn(slave_, kFirstSlave, kLastSlave) ? true : Fail(slave_);
  }

  Output Collect() override {
    TModbusMonitor p = record_;
    p.slave = *dialogs::WholeNumberIn(slave_, kFirstSlave, kLastSlave);
    return Made<Output>(MonitorDocument(p), MonitorSummary(p), kMonitorResult);
  }

 private:
  TModbusMonitor record_;
  QLineEdit* slave_;
};

// Tag --------------------------------------------------------------------------

class TModbusTagDialog : public dialogs::TPropertyDialog {
 public:
  explicit TModbusTagDialog(const TEditCall& call)
      : TPropertyDialog(call), record_(ReadTagProperties(call.document)) {
    // The tag name comes from the call rather than from the tag document, and Collect returns it
    // separately.
    name_ = Named(new QLineEdit(FromBytes(call.tag_name)), "TagNameEdit");
    type_ = Named(new QComboBox, "TypeCB");
    type_->addItem(QStringLiteral("ERROR"), kTypeError);
    type_->addItem(QStringLiteral("WARNING"), kTypeWarning);
    category_ = Named(new QComboBox, "CategoryCB");
    category_->addItem(QStringLiteral("OPERATOR"), kCategoryOperator);
    category_->addItem(QStringLiteral("SUPPORT"), kCategorySupport);
    category_->addItem(QStringLiteral("R&D"), kCategoryResearch);
    category_->addItem(QStringLiteral("MANAGER"), kCategoryManager);
    form_ = new TModbusTagForm({{QStringLiteral("Tag name"), name_},
                                {QStringLiteral("Type"), type_},
                                {QStringLiteral("Category"), category_}});
    QTabWidget* tabs = Frame(this, QStringLiteral("Tag (input/sensor) - Properties"));
    tabs->addTab(Page(form_), QStringLiteral("Tag"));

    // Combo entries carry the codes as data. A stored code not in the list selects index -1, which
    // Validate rejects.
    type_->setCurrentIndex(type_->findData(record_.type));
    category_->setCurrentIndex(category_->findData(record_.category));
    form_->Load(record_);
    connect(form_->read, &QPushButton::clicked, this, [this] { Read(); });
    Checked({name_, type_, category_, form_->register_type, form_->data_type, form_->register_address,
             form_->factor, form_->offset, form_->limit, form_->hysteresis});
    layout()->addWidget(MakeButtonRow());
  }

 protected:
  bool Validate() override {
    if (name_->text().trimmed().isEmpty()) return Fail(name_);
    if (type_->currentIndex() < 0) return Fail(type_);
    if (category_->currentIndex() < 0) return Fail(category_);
    if (QWidget* invalid = form_->FirstInvalid()) return Fail(invalid);
    return true;
  }

  Output Collect() override {
    TModbusTag p = record_;
    p.type = type_->currentData().toInt();
    p.category = category_->currentData().toInt();
    form_->Store(p);
    // The tag's type doubles as the result, next to its name, type and category.
    return {.document = TagDocument(p),
            .summary = TagSummary(p),
            .result = p.type,
            .tag_name = ToBytes(name_->text()),
            .type = p.type,
            .category = p.category};
  }

 private:
  // Reads the register the fields name from the monitor's slave, over the
  // driver's link, with the busy cursor; blocks for the link's time-outs at
  // most. Fields that do not hold a register or scale turn red instead.
  void Read() {
    // The old value is cleared first, so a failed read leaves the field empty.
    form_->value->clear();
    // Only the fields that define what to read must be valid. Limit and hysteresis may still be
    // wrong.
    if (QWidget* invalid = form_->FirstInvalidSource()) {
      Fail(invalid);
      return;
    }
    TModbusTag tag = record_;
    form_->StoreSource(tag);
    // The driver and slave come from the documents passed in the call, not from any unsaved
    // dialog.
    const TModbusDriverProperties driver = ReadDriverProperties(call().driver_document);
    const int slave = ReadMonitorProperties(call().monitor_document).slave;
    TTagReading reading;
    {
      // The busy cursor covers only the blocking read and is restored before an error box appears.
      TBusyCursor busy;
      reading = ReadTagOnce(driver, slave, tag);
    }
    if (reading.ok) {
      form_->value->setText(FromBytes(reading.text));
    } else {
      gui::ShowError(this, FromBytes(reading.text));
    }
  }

  TModbusTag record_;
  QLineEdit* name_;
  QComboBox* type_;
  QComboBox* category_;
  TModbusTagForm* form_;
};

// Recipient --------------------------------------------------------------------

class TModbusRecipientDialog : public dialogs::TPropertyDialog {
 public:
  explicit TModbusRecipientDialog(const TEditCall& call)
      : TPropertyDialog(call), driver_(ReadDriverProperties(call.driver_document)),
        record_(ReadRecipientProperties(call.document)) {
    form_ = new TModbusRecipientForm;
    QTabWidget* tabs = Frame(this, QStringLiteral("Recipient - Properties"));
    tabs->addTab(Page(form_), QStringLiteral("Recipient"));

    // The output page starts from the driver's script settings. The test page runs OutputTest with
    // the message fields placed among its inputs.
    output_ = new dialogs::TScriptPage(ScriptFunction::kActuator, QStringLiteral("Output"),
                                       QStringLiteral("Compute the output value with this script"),
                                       driver_.script_enabled, driver_.script);
    auto* test = new dialogs::TScriptTestPage(
        *output_, QStringLiteral("Output"),
        [this](TScriptHost& host, std::string& result, std::string& error) { return OutputTest(host, result, error); });
    message_ = std::make_unique<dialogs::TTestMessageFields>(test->Inputs(), QStringLiteral("Output"));
    // Filled before the pages are wired, so that opening stays on the first page.
    output_->SetScript(record_.script_enabled, record_.script);
    dialogs::AddScriptPages(tabs, output_, QStringLiteral("Output script"), test, QStringLiteral("Output test"));

    form_->Load(record_);
    Checked({form_->slave, form_->data_type, form_->alarm_register, form_->alarm_value, form_->action_register,
             form_->action_value, form_->solve_register, form_->solve_value, form_->mask, output_->Memo()});
    layout()->addWidget(MakeButtonRow());
  }

 protected:
  bool Validate() override {
    if (QWidget* invalid = form_->FirstInvalid()) return Fail(invalid);
    // The form is checked first, then the script page, which reports through the same Fail.
    return output_->Validate([this](QWidget* control) { return Fail(control); });
  }

  Output Collect() override {
    TModbusRecipient p = record_;
    form_->Store(p);
    p.flags |= kRecipientAlways;
    p.script_enabled = output_->Enabled();
    p.script = output_->Body();
    // The recipient's flags, including kRecipientAlways, are the result.
    return Made<Output>(RecipientDocument(p), RecipientSummary(p), p.flags);
  }

 private:
  // The value the driver would write for the example message, as this
  // recipient's last open message: the output of the status's register
  // through the script on the page.
  bool OutputTest(TScriptHost& host, std::string& result, std::string& error) const {
    // An invalid form gives an error text without running the script.
    if (form_->FirstInvalid()) {
      error = "The outputs hold a register or value that is not valid.";
      return false;
    }
    TModbusRecipient recipient = record_;
    form_->Store(recipient);
    const TTelvarMessage message = message_->Message();
    // The target comes from the form's values and the example message's status. Its value is the
    // starting output, which RunActuator may replace. On failure, error is filled and false is
    // returned.
    const TActuatorTarget target = ActuatorTarget(recipient, message.status, 1);
    double value = target.value;
    if (!host.RunActuator("", target.value, ActuatorArgumentsOf(message), value, error)) return false;
    result = ModbusNumberText(value);
    return true;
  }

  TModbusDriverProperties driver_;
  TModbusRecipient record_;
  TModbusRecipientForm* form_;
  dialogs::TScriptPage* output_;
  std::unique_ptr<dialogs::TTestMessageFields> message_;
};

std::string Identity() { return std::string(kModbusDriverIdentity); }

}  // namespace
}  // namespace telvar::modbus

// Exports the four dialogs under the driver's identity through the toolkit's macro.
TELVAR_DIALOGS_EXPORTS(telvar::modbus::Identity(), telvar::modbus::TModbusDriverDialog,
                       telvar::modbus::TModbusMonitorDialog, telvar::modbus::TModbusTagDialog,
                       telvar::modbus::TModbusRecipientDialog)
