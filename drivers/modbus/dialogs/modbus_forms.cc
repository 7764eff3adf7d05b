/*
 * Builds the MODBUS driver's three property forms as Qt widget trees and moves values between them
 * and the driver, tag and recipient records. Each form follows the same cycle: Load fills the
 * widgets from a record, FirstInvalid returns the first widget whose text fails its range or
 * format check (or nullptr), and Store copies the widgets back. Store dereferences the parsed
 * values without checking, so it may only run after FirstInvalid has returned nullptr. Check boxes
 * and radio buttons drive UpdateEnabled, which greys out the text fields the current choice leaves
 * unused, and FirstInvalid skips those fields.
 */
#include "drivers/modbus/dialogs/modbus_forms.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

#include "drivers/modbus/dialogs/modbus_dialog_rules.h"
#include "drivers/toolkit/dialogs/dialog_parts.h"
#include "drivers/toolkit/dialogs/number_fields.h"
#include "drivers/toolkit/dialogs/property_dialog.h"

namespace telvar::modbus {
namespace {

using dialogs::FromBytes;
using dialogs::Named;

// Turns a stored number into field text through ModbusNumberText and FromBytes; every real-valued
// field of the tag and recipient forms is filled this way.
QString FromNumber(double value) { return FromBytes(ModbusNumberText(value)); }

// Adds at most `count` names, and fewer when `names` is shorter, so the recipient's list can offer
// only the first kWritableDataTypes data types while the tag's list shows them all.
void FillList(QComboBox* list, const std::vector<std::string>& names, std::size_t count) {
  for (std::size_t i = 0; i < count && i < names.size(); ++i) list->addItem(FromBytes(names[i]));
}

// The list item of a code counted from `first`; none (the user must choose)
// when no item holds it.
void Choose(QComboBox* list, int code, int first) {
  // For example, with first 3 a code of 5 selects item 2, while a code of 2 gives index -1 and
  // leaves the list empty, where FirstInvalid then stops.
  const int index = code - first;
  list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

// A register that is not set (-1) shows as an empty field for the user to fill.
QString RegisterText(int address) { return address >= 0 ? QString::number(address) : QString(); }

}  // namespace

// Accepts one to four hexadecimal digits with an optional 0x or 0X prefix, ignoring surrounding
// spaces, so the result lies in 0 to 0xFFFF; "0x1f" gives 31, while an empty field, "12345" or a
// bare "0x" give nullopt.
std::optional<int> MaskOf(const QLineEdit* edit) {
  static const QRegularExpression hex("^(?:0[xX])?([0-9A-Fa-f]{1,4})$");
  const QRegularExpressionMatch match = hex.match(edit->text().trimmed());
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toInt(nullptr, 16);
}

// Link -------------------------------------------------------------------------

TModbusLinkForm::TModbusLinkForm(QWidget* serial_settings, QWidget* parent)
    : QWidget(parent), serial_settings_(serial_settings) {
  serial = Named(new QRadioButton("Local serial connection"), "SerialRB");
  tcp = Named(new QRadioButton("TCP/IP network connection"), "TcpRB");
  host = Named(new QLineEdit, "HostEdit");
  port = Named(new QLineEdit, "TcpPortEdit");
  modbus_tcp = Named(new QCheckBox("MODBUS/TCP"), "ModbusTcpCheck");
  interval = Named(new QLineEdit, "IntervalEdit");
  timeout = Named(new QLineEdit, "TimeoutEdit");
  echo = Named(new QCheckBox("The serial device echo's incoming data"), "EchoCheck");

  auto* connection_group = new QGroupBox(" Connection type ");
  auto* connection_layout = new QHBoxLayout(connection_group);
  connection_layout->addWidget(serial);
  connection_layout->addWidget(tcp);
  connection_layout->addStretch();
  // Putting both radio buttons in one QButtonGroup makes them exclusive, so checking one unchecks
  // the other.
  auto* type_group = new QButtonGroup(this);
  type_group->addButton(serial);
  type_group->addButton(tcp);

  auto* serial_group = new QGroupBox(" Serial connection ");
  auto* serial_layout = new QVBoxLayout(serial_group);
  serial_layout->addWidget(serial_settings_);
  serial_layout->addWidget(echo);

  tcp_group_ = new QGroupBox(" TCP/IP network connection ");
  auto* tcp_layout = new QFormLayout(tcp_group_);
  tcp_layout->addRow("IP Address/host", host);
  tcp_layout->addRow("TCP Port#", port);
  tcp_layout->addRow(modbus_tcp);

  auto* timing = new QGroupBox(" Timing ");
  auto* timing_layout = new QFormLayout(timing);
  timing_layout->addRow("Polling interval (seconds, 1 to 3600)", interval);
  timing_layout->addRow("Time-out (ms, 500 to 12000)", timeout);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(connection_group);
  layout->addWidget(serial_group);
  layout->addWidget(tcp_group_);
  layout->addWidget(timing);
  layout->addStretch();

  // Only serial's signal is connected: toggling either exclusive button also toggles serial, so
  // this one connection covers both.
  connect(serial, &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
}

void TModbusLinkForm::Load(const TModbusDriverProperties& p) {
  // An empty com name means a TCP link; any port name selects the serial button.
  serial->setChecked(!p.com.empty());
  tcp->setChecked(p.com.empty());
  host->setText(FromBytes(p.host));
  port->setText(QString::number(p.tcpport));
  modbus_tcp->setChecked(p.modbustcp);
  // The record holds the interval in days and the field shows whole seconds, so an interval of
  // 60/86400 days is shown as 60.
  interval->setText(QString::number(std::llround(p.interval * 86400.0)));
  timeout->setText(QString::number(p.timeout));
  echo->setChecked(p.echo);
  // Called directly because setChecked emits no toggled signal when the button already had that
  // state.
  UpdateEnabled();
}

bool TModbusLinkForm::SerialChosen() const { return serial->isChecked(); }

// In serial mode the host and port are disabled and not checked; the interval and time-out are
// checked in both modes.
QWidget* TModbusLinkForm::FirstInvalid() const {
  if (!SerialChosen()) {
    if (host->text().trimmed().isEmpty()) return host;
    if (!dialogs::WholeNumberIn(port, kFirstTcpPort, kLastTcpPort)) return port;
  }
  if (!dialogs::WholeNumberIn(interval, kFirstInterval, kLastInterval)) return interval;
  if (!dialogs::WholeNumberIn(timeout, kFirstTimeout, kLastTimeout)) return timeout;
  return nullptr;
}

// Serial mode leaves com, host, port and the MODBUS/TCP flag as the record had them; interval,
// time-out and echo are written in both modes.
void TModbusLinkForm::Store(TModbusDriverProperties& p) const {
  if (!SerialChosen()) {
    p.com.clear();
    p.host = dialogs::ToBytes(host->text().trimmed());
    p.tcpport = *dialogs::WholeNumberIn(port, kFirstTcpPort, kLastTcpPort);
    p.modbustcp = modbus_tcp->isChecked();
  }
  // Converts whole seconds back to days: 60 becomes 60/86400, about 0.000694.
  p.interval = *dialogs::WholeNumberIn(interval, kFirstInterval, kLastInterval) / 86400.0;
  p.timeout = *dialogs::WholeNumberIn(timeout, kFirstTimeout, kLastTimeout);
  p.echo = echo->isChecked();
}

void TModbusLinkForm::UpdateEnabled() {
  // The serial settings and the echo box are usable only while the serial button is checked, the
  // TCP group only while the TCP button is.
  serial_settings_->setEnabled(serial->isChecked());
  echo->setEnabled(serial->isChecked());
  tcp_group_->setEnabled(tcp->isChecked());
}

// Tag --------------------------------------------------------------------------

TModbusTagForm::TModbusTagForm(std::initializer_list<std::pair<QString, QWidget*>> head, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  // Zero margins let the form sit flush inside the dialog that supplies the head rows.
  layout->setContentsMargins(0, 0, 0, 0);
  auto* rows = new QFormLayout;
  layout->addLayout(rows);
  // The caller's rows come first, in the given order; the alarm text row is appended to the same
  // form layout after the other widgets are built.
  for (const auto& [label, field] : head) rows->addRow(label, field);
  alarm_text = Named(new QLineEdit, "AlarmTextEdit");
  register_type = Named(new QComboBox, "RegisterTypeCB");
  FillList(register_type, RegisterTypeNames(), RegisterTypeNames().size());
  data_type = Named(new QComboBox, "DataTypeCB");
  FillList(data_type, DataTypeNames(), DataTypeNames().size());
  register_address = Named(new QLineEdit, "RegisterEdit");
  factor = Named(new QLineEdit, "FactorEdit");
  offset = Named(new QLineEdit, "OffsetEdit");
  limit = Named(new QLineEdit, "LimitEdit");
  hysteresis = Named(new QLineEdit, "HysteresisEdit");
  condition = Named(new QComboBox, "ConditionCB");
  condition->addItem("Alarm if value > Limit");
  condition->addItem("Alarm if value < Limit");
  unit = Named(new QLineEdit, "UnitEdit");
  read = Named(new QPushButton("Read"), "ReadButton");
  value = Named(new QLineEdit, "ValueEdit");
  // The field only displays a reading; neither Load nor Store touches it.
  value->setReadOnly(true);

  auto* source = new QGroupBox(" Register ");
  auto* source_layout = new QFormLayout(source);
  source_layout->addRow("Register type", register_type);
  source_layout->addRow("Data type", data_type);
  source_layout->addRow("Register address (0 to 65535)", register_address);
  auto* read_row = new QHBoxLayout;
  read_row->addWidget(read);
  read_row->addWidget(value, 1);
  source_layout->addRow("Current value", read_row);

  auto* scale = new QGroupBox(" Value and alarm ");
  auto* scale_layout = new QFormLayout(scale);
  scale_layout->addRow("Factor", factor);
  scale_layout->addRow("Offset", offset);
  scale_layout->addRow("Unit", unit);
  scale_layout->addRow("Limit", limit);
  scale_layout->addRow("Hysteresis", hysteresis);
  scale_layout->addRow("Condition", condition);

  rows->addRow("Alarm text", alarm_text);
  layout->addWidget(source);
  layout->addWidget(scale);
  layout->addStretch();
}

void TModbusTagForm::Load(const TModbusTag& tag) {
  alarm_text->setText(FromBytes(tag.alarmtext));
  // Register type codes start at 3 and data type codes at 1, so register type code 4 selects the
  // second item and data type code 1 the first; StoreSource adds the same offsets back.
  Choose(register_type, tag.regtype, 3);
  Choose(data_type, tag.datatype, 1);
  register_address->setText(RegisterText(tag.register_address));
  factor->setText(FromNumber(tag.factor));
  offset->setText(FromNumber(tag.offset));
  limit->setText(FromNumber(tag.limit));
  hysteresis->setText(FromNumber(tag.hys));
  // A true condition selects "Alarm if value < Limit", false the "> Limit" item; Store maps index
  // 1 back to true.
  condition->setCurrentIndex(tag.condition ? 1 : 0);
  unit->setText(FromBytes(tag.unit));
}

// Checks only the fields StoreSource copies, in form order: both lists need a selection, the
// address must be a whole number from kFirstRegister to kLastRegister, and factor and offset must
// parse as real numbers.
QWidget* TModbusTagForm::FirstInvalidSource() const {
  if (register_type->currentIndex() < 0) return register_type;
  if (data_type->currentIndex() < 0) return data_type;
  if (!dialogs::WholeNumberIn(register_address, kFirstRegister, kLastRegister)) return register_address;
  const std::optional<double> scale = dialogs::RealNumberIn(factor);
  // The factor must also pass IsStorableFactor; the offset only has to parse.
  if (!scale || !IsStorableFactor(*scale)) return factor;
  if (!dialogs::RealNumberIn(offset)) return offset;
  return nullptr;
}

QWidget* TModbusTagForm::FirstInvalid() const {
  if (QWidget* invalid = FirstInvalidSource()) return invalid;
  // Limit and hysteresis are checked only after every source field has passed, so a bad register
  // field is reported before them.
  for (QLineEdit* real : {limit, hysteresis})
    if (!dialogs::RealNumberIn(real)) return real;
  return nullptr;
}

// Precondition: FirstInvalidSource returned nullptr, since the parsed values are dereferenced
// unchecked and the offsets assume a selection; index -1 would store register type 2 and data type
// 0.
void TModbusTagForm::StoreSource(TModbusTag& tag) const {
  tag.regtype = register_type->currentIndex() + 3;
  tag.datatype = data_type->currentIndex() + 1;
  tag.register_address = *dialogs::WholeNumberIn(register_address, kFirstRegister, kLastRegister);
  tag.factor = *dialogs::RealNumberIn(factor);
  tag.offset = *dialogs::RealNumberIn(offset);
}

// Requires FirstInvalid to have returned nullptr; writes the source fields through StoreSource,
// then the alarm text, limit, hysteresis, condition and unit.
void TModbusTagForm::Store(TModbusTag& tag) const {
  StoreSource(tag);
  tag.alarmtext = dialogs::ToBytes(alarm_text->text());
  tag.limit = *dialogs::RealNumberIn(limit);
  tag.hys = *dialogs::RealNumberIn(hysteresis);
  tag.condition = condition->currentIndex() == 1;
  tag.unit = dialogs::ToBytes(unit->text());
}

// Recipient --------------------------------------------------------------------

TModbusRecipientForm::TModbusRecipientForm(QWidget* parent) : QWidget(parent) {
  slave = Named(new QLineEdit, "SlaveEdit");
  data_type = Named(new QComboBox, "DataTypeCB");
  // Only the first kWritableDataTypes data types are offered, so a recipient whose stored data
  // type lies past them loads with no selection and fails FirstInvalid.
  FillList(data_type, DataTypeNames(), kWritableDataTypes);
  alarm_register = Named(new QLineEdit, "AlarmRegisterEdit");
  alarm_value = Named(new QLineEdit, "AlarmValueEdit");
  action = Named(new QCheckBox("Action taken"), "ActionCheck");
  action_register = Named(new QLineEdit, "ActionRegisterEdit");
  action_value = Named(new QLineEdit, "ActionValueEdit");
  solve = Named(new QCheckBox("Solved"), "SolveCheck");
  solve_register = Named(new QLineEdit, "SolveRegisterEdit");
  solve_value = Named(new QLineEdit, "SolveValueEdit");
  mask = Named(new QLineEdit, "MaskEdit");

  auto* module = new QFormLayout;
  module->addRow("Module Slave Address (1 to 254)", slave);
  module->addRow("Data type", data_type);
  module->addRow("Register Mask (hexadecimal)", mask);

  auto* outputs = new QGroupBox(" Outputs ");
  auto* grid = new QGridLayout(outputs);
  grid->addWidget(new QLabel("Register"), 0, 1);
  grid->addWidget(new QLabel("Value"), 0, 2);
  grid->addWidget(new QLabel("Alarm"), 1, 0);
  grid->addWidget(alarm_register, 1, 1);
  grid->addWidget(alarm_value, 1, 2);
  grid->addWidget(action, 2, 0);
  grid->addWidget(action_register, 2, 1);
  grid->addWidget(action_value, 2, 2);
  grid->addWidget(solve, 3, 0);
  grid->addWidget(solve_register, 3, 1);
  grid->addWidget(solve_value, 3, 2);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(module);
  layout->addWidget(outputs);
  layout->addStretch();

  // Each check box enables its own register and value pair.
  connect(action, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  connect(solve, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
}

void TModbusRecipientForm::Load(const TModbusRecipient& r) {
  slave->setText(QString::number(r.slave));
  Choose(data_type, r.datatype, 1);
  alarm_register->setText(RegisterText(r.alarmregister));
  alarm_value->setText(FromNumber(r.alarmvalue));
  // A register of -1 marks the output as off: the box is unchecked and the register field empty,
  // while the value field still shows the stored value.
  action->setChecked(r.actionregister >= 0);
  action_register->setText(RegisterText(r.actionregister));
  action_value->setText(FromNumber(r.actionvalue));
  solve->setChecked(r.solveregister >= 0);
  solve_register->setText(RegisterText(r.solveregister));
  solve_value->setText(FromNumber(r.solvevalue));
  // Shows the low 16 bits as uppercase hexadecimal without a prefix, for example 255 as "FF", a
  // form that MaskOf reads back unchanged.
  mask->setText(QString::number(r.mask & 0xFFFF, 16).toUpper());
  // Needed for the same reason as in the link form: setChecked emits nothing when the state does
  // not change.
  UpdateEnabled();
}

// The slave, data type and alarm output are always required; the action and solve pairs are
// checked only when their box is checked, and the mask last.
QWidget* TModbusRecipientForm::FirstInvalid() const {
  if (!dialogs::WholeNumberIn(slave, kFirstSlave, kLastSlave)) return slave;
  if (data_type->currentIndex() < 0) return data_type;
  if (!dialogs::WholeNumberIn(alarm_register, kFirstRegister, kLastRegister)) return alarm_register;
  if (!dialogs::RealNumberIn(alarm_value)) return alarm_value;
  if (action->isChecked()) {
    if (!dialogs::WholeNumberIn(action_register, kFirstRegister, kLastRegister)) return action_register;
    if (!dialogs::RealNumberIn(action_value)) return action_value;
  }
  if (solve->isChecked()) {
    if (!dialogs::WholeNumberIn(solve_register, kFirstRegister, kLastRegister)) return solve_register;
    if (!dialogs::RealNumberIn(solve_value)) return solve_value;
  }
  if (!MaskOf(mask)) return mask;
  return nullptr;
}

// Requires FirstInvalid to have returned nullptr, since every parsed value below is dereferenced
// unchecked.
void TModbusRecipientForm::Store(TModbusRecipient& r) const {
  r.flags |= 2;
  r.slave = *dialogs::WholeNumberIn(slave, kFirstSlave, kLastSlave);
  r.datatype = data_type->currentIndex() + 1;
  r.alarmregister = *dialogs::WholeNumberIn(alarm_register, kFirstRegister, kLastRegister);
  r.alarmvalue = *dialogs::RealNumberIn(alarm_value);
  // An unchecked output stores register -1 and keeps the value the record already had.
  r.actionregister = action->isChecked() ? *dialogs::WholeNumberIn(action_register, kFirstRegister, kLastRegister) : -1;
  if (action->isChecked()) r.actionvalue = *dialogs::RealNumberIn(action_value);
  r.solveregister = solve->isChecked() ? *dialogs::WholeNumberIn(solve_register, kFirstRegister, kLastRegister) : -1;
  if (solve->isChecked()) r.solvevalue = *dialogs::RealNumberIn(solve_value);
  r.mask = *MaskOf(mask);
}

void TModbusRecipientForm::UpdateEnabled() {
  action_register->setEnabled(action->isChecked());
  action_value->setEnabled(action->isChecked());
  solve_register->setEnabled(solve->isChecked());
  solve_value->setEnabled(solve->isChecked());
}

}  // namespace telvar::modbus
