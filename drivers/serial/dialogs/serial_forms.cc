/*
 * Provides the form widgets that the serial dialogs put on their tabs: connection, protocol, tag
 * and recipient. Each form is used in the same order: Load fills its controls from a properties
 * struct, FirstInvalid names the first bad control, and Store writes back only the fields the form
 * owns into a struct the caller copied from the stored record. Store dereferences parsed numbers,
 * so it relies on FirstInvalid having returned null first. An UpdateEnabled step, run at the end
 * of Load and on every relevant toggle, enables fields according to the check boxes and radios.
 * The character list helpers fill combo boxes from the shared start and end lists.
 */
#include "drivers/serial/dialogs/serial_forms.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

#include "drivers/serial/dialogs/serial_dialog_rules.h"
#include "drivers/toolkit/dialogs/dialog_parts.h"
#include "drivers/toolkit/dialogs/number_fields.h"
#include "drivers/toolkit/dialogs/property_dialog.h"
#include "drivers/toolkit/dialogs/serial_controls.h"

namespace telvar::serial {
namespace {

using dialogs::FromBytes;
using dialogs::Named;

std::string ToText(const QLineEdit* edit) { return dialogs::ToBytes(edit->text()); }

}  // namespace

// Each item carries its character value as data, so that CharacterOf reads the value rather than
// the label. A stored 127, which no list offers, is given the label "0x7F".
void FillCharacterList(QComboBox* list, bool with_none, int value) {
  list->clear();
  const auto& choices = with_none ? StartCharacterChoices() : EndCharacterChoices();
  for (const CharacterChoice& choice : choices) list->addItem(FromBytes(choice.label), choice.value);
  // A character no choice offers (a document written by hand) stays as it is.
  dialogs::SelectValue(list, value, FromBytes(OtherCharacterLabel(value)));
}

// -1 is both the default and the None value, so an empty selection reads as no character.
int CharacterOf(const QComboBox* list) { return dialogs::SelectedValue(list, -1); }

// Connection -----------------------------------------------------------------

TSerialConnectionForm::TSerialConnectionForm(QWidget* serial_settings, QWidget* parent)
    : QWidget(parent), serial_settings_(serial_settings) {
  // serial_settings belongs to the caller and is placed in the serial group below. This form only
  // enables or disables it.
  serial = Named(new QRadioButton("Local serial connection"), "SerialRB");
  tcp = Named(new QRadioButton("TCP/IP network connection"), "TcpRB");
  client = Named(new QRadioButton("TCP-Client"), "TcpClientRB");
  server = Named(new QRadioButton("TCP-Server"), "TcpServerRB");
  host = Named(new QLineEdit, "HostEdit");
  port = Named(new QLineEdit, "TcpPortEdit");
  listen_address = Named(new QLineEdit, "ListenAddressEdit");
  listen_address->setPlaceholderText("all local addresses");

  auto* connection_group = new QGroupBox(" Connection type ");
  auto* connection_layout = new QHBoxLayout(connection_group);
  connection_layout->addWidget(serial);
  connection_layout->addWidget(tcp);
  connection_layout->addStretch();

  auto* serial_group = new QGroupBox(" Serial connection ");
  auto* serial_layout = new QVBoxLayout(serial_group);
  serial_layout->addWidget(serial_settings_);

  tcp_group_ = new QGroupBox(" TCP/IP network connection ");
  auto* acts_as = new QWidget;
  auto* acts_as_layout = new QHBoxLayout(acts_as);
  acts_as_layout->setContentsMargins(0, 0, 0, 0);
  acts_as_layout->addWidget(client);
  acts_as_layout->addWidget(server);
  acts_as_layout->addStretch();
  auto* tcp_layout = new QFormLayout(tcp_group_);
  tcp_layout->addRow("Driver acts as", acts_as);
  tcp_layout->addRow("IP Address/host", host);
  tcp_layout->addRow("TCP Port#", port);
  tcp_layout->addRow("Listen address (server)", listen_address);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(connection_group);
  layout->addWidget(serial_group);
  layout->addWidget(tcp_group_);
  layout->addStretch();

  // Any toggle in either pair refreshes which groups and fields are enabled.
  for (QRadioButton* button : {serial, tcp, client, server})
    connect(button, &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
  // Two exclusive pairs in one form.
  auto* type_group = new QButtonGroup(this);
  type_group->addButton(serial);
  type_group->addButton(tcp);
  auto* role_group = new QButtonGroup(this);
  role_group->addButton(client);
  role_group->addButton(server);
}

void TSerialConnectionForm::Load(const LinkSettings& link) {
  const SerialConnection connection = ConnectionOf(link);
  serial->setChecked(connection == SerialConnection::kSerialPort);
  tcp->setChecked(connection != SerialConnection::kSerialPort);
  server->setChecked(connection == SerialConnection::kTcpServer);
  client->setChecked(connection != SerialConnection::kTcpServer);
  host->setText(link.host.empty() ? QString("127.0.0.1") : FromBytes(link.host));
  const bool port_usable = link.tcpport >= kFirstTcpPort && link.tcpport <= kLastTcpPort;
  // A serial document keeps its stored port; a TCP one shows it as it is, so
  // that a bad one is seen and mended.
  port->setText(QString::number(connection == SerialConnection::kSerialPort && !port_usable ? 23 : link.tcpport));
  listen_address->setText(FromBytes(link.listenaddress));
  // Called directly because setChecked emits no toggled signal when the state does not change.
  UpdateEnabled();
}

bool TSerialConnectionForm::SerialChosen() const { return serial->isChecked(); }

// A serial link is not checked here, because the dialog checks the port name. For TCP the checks
// run in this order: client host, then port range, then, for the server only, the listen address.
QWidget* TSerialConnectionForm::FirstInvalid() const {
  if (SerialChosen()) return nullptr;
  if (client->isChecked() && host->text().trimmed().isEmpty()) return host;
  if (!dialogs::WholeNumberIn(port, kFirstTcpPort, kLastTcpPort)) return port;
  if (server->isChecked() && !IsListenAddress(ToText(listen_address))) return listen_address;
  return nullptr;
}

// A serial choice returns at once and leaves the link as it is, since the dialog writes the serial
// fields itself. Clearing com makes ConnectionOf read the link back as TCP.
void TSerialConnectionForm::Store(LinkSettings& link) const {
  if (SerialChosen()) return;
  link.com.clear();
  link.tcpport = *dialogs::WholeNumberIn(port, kFirstTcpPort, kLastTcpPort);
  if (client->isChecked()) {
    // A client stores its trimmed host and keeps the stored listen address. A server clears the
    // host, which is what makes ConnectionOf return kTcpServer.
    link.host = dialogs::ToBytes(host->text().trimmed());
  } else {
    link.host.clear();
    link.listenaddress = ToText(listen_address);
  }
}

// Host and listen address also sit inside the TCP group, so a serial choice disables them whatever
// their role radios say.
void TSerialConnectionForm::UpdateEnabled() {
  serial_settings_->setEnabled(serial->isChecked());
  tcp_group_->setEnabled(tcp->isChecked());
  host->setEnabled(client->isChecked());
  listen_address->setEnabled(server->isChecked());
}

// Protocol -------------------------------------------------------------------

TSerialProtocolForm::TSerialProtocolForm(QWidget* parent) : QWidget(parent) {
  command = Named(new QCheckBox("The serial device outputs on request only and needs to be polled regularly"),
                  "CommandCheck");
  interval = Named(new QLineEdit, "IntervalEdit");
  echo = Named(new QCheckBox("The serial device echo's incoming data"), "EchoCheck");
  solout = Named(new QComboBox, "SolOutCB");
  eolout = Named(new QComboBox, "EolOutCB");
  solin = Named(new QComboBox, "SolInCB");
  eolin = Named(new QComboBox, "EolInCB");
  monitors = Named(
      new QCheckBox("Enable Monitor mode (Receive alarms, hints and heartbeats from the serial device)"),
      "MonitorsCheck");
  recipients = Named(
      new QCheckBox("Enable Recipient mode (Send alarms, hints and heartbeats to the serial device)"),
      "RecipientsCheck");
  replies = Named(new QCheckBox("Recipient(s) can reply on alarms"), "RepliesCheck");

  auto* interval_row = new QHBoxLayout;
  interval_row->addWidget(new QLabel("Polling interval (seconds, 1 to 3600)"));
  interval_row->addWidget(interval);
  interval_row->addStretch();

  auto* characters = new QGroupBox(" Start and end characters ");
  auto* grid = new QGridLayout(characters);
  grid->addWidget(new QLabel("Start"), 0, 1);
  grid->addWidget(new QLabel("End"), 0, 2);
  grid->addWidget(new QLabel("Outgoing data"), 1, 0);
  grid->addWidget(solout, 1, 1);
  grid->addWidget(eolout, 1, 2);
  grid->addWidget(new QLabel("Incoming data"), 2, 0);
  grid->addWidget(solin, 2, 1);
  grid->addWidget(eolin, 2, 2);
  grid->setColumnStretch(3, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(command);
  layout->addLayout(interval_row);
  layout->addWidget(echo);
  layout->addWidget(characters);
  layout->addWidget(monitors);
  layout->addWidget(recipients);
  layout->addWidget(replies);
  layout->addStretch();

  connect(command, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  connect(recipients, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
}

void TSerialProtocolForm::Load(const DriverProperties& p) {
  command->setChecked(p.commandprotocol);
  // The interval is stored in days and shown in seconds, rounded: 1/1440 of a day shows as 60.
  interval->setText(QString::number(std::llround(p.interval * 86400.0)));
  echo->setChecked(p.link.echo);
  // Start lists offer None (-1), while end lists always require a character.
  FillCharacterList(solout, true, p.link.solout);
  FillCharacterList(eolout, false, p.link.eolout);
  FillCharacterList(solin, true, p.link.solin);
  FillCharacterList(eolin, false, p.link.eolin);
  monitors->setChecked(p.monitors);
  recipients->setChecked(p.recipients);
  replies->setChecked(p.recipientreplies);
  // Called directly for the same reason as in the connection form: unchanged check states emit no
  // signal.
  UpdateEnabled();
}

QWidget* TSerialProtocolForm::FirstInvalid() const {
  // The interval is checked only in command mode, because only then does Store read it.
  if (command->isChecked() && !dialogs::WholeNumberIn(interval, kFirstInterval, kLastInterval)) return interval;
  return nullptr;
}

void TSerialProtocolForm::Store(DriverProperties& p) const {
  p.commandprotocol = command->isChecked();
  // The interval matters in command mode only; elsewhere the stored one stays.
  if (p.commandprotocol) p.interval = *dialogs::WholeNumberIn(interval, kFirstInterval, kLastInterval) / 86400.0;
  p.link.echo = echo->isChecked();
  p.link.solout = CharacterOf(solout);
  p.link.eolout = CharacterOf(eolout);
  p.link.solin = CharacterOf(solin);
  p.link.eolin = CharacterOf(eolin);
  p.monitors = monitors->isChecked();
  p.recipients = recipients->isChecked();
  p.recipientreplies = replies->isChecked();
}

// The polling interval follows the command box, and reply permission follows recipient mode.
void TSerialProtocolForm::UpdateEnabled() {
  interval->setEnabled(command->isChecked());
  replies->setEnabled(recipients->isChecked());
}

// Tag --------------------------------------------------------------------------

TSerialTagForm::TSerialTagForm(bool command_mode, std::initializer_list<std::pair<QString, QWidget*>> head,
                               QWidget* parent)
    : QWidget(parent) {
  // The caller's head rows come first, followed by the tag's own fields.
  auto* rows = new QFormLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);
  for (const auto& [label, field] : head) rows->addRow(label, field);
  single = Named(new QCheckBox("Only one alarm associated to this tag can be active simultanuously"), "SingleCheck");
  filter = Named(new QLineEdit, "TagFilterEdit");
  solve_filter = Named(new QLineEdit, "SolveFilterEdit");
  forward = Named(new QLineEdit, "ForwardEdit");
  reply = Named(new QLineEdit, "ReplyEdit");
  command = Named(new QLineEdit, "CommandEdit");
  // Whether the command field can be edited is fixed when the form is built, from the driver's
  // command mode.
  command->setEnabled(command_mode);

  rows->addRow(single);
  rows->addRow("Tag filter", filter);
  rows->addRow("Solve filter", solve_filter);
  rows->addRow("Forward text", forward);
  rows->addRow("Reply text", reply);
  rows->addRow("Command (polled device)", command);

  connect(single, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
}

void TSerialTagForm::Load(const MonitorTagProperties& tag) {
  single->setChecked(tag.single);
  filter->setText(FromBytes(tag.filter.Text()));
  solve_filter->setText(FromBytes(tag.solve_filter.Text()));
  forward->setText(FromBytes(tag.forward));
  reply->setText(FromBytes(tag.reply));
  command->setText(FromBytes(tag.command));
  UpdateEnabled();
}

QWidget* TSerialTagForm::FirstInvalid() const {
  // A single-alarm tag needs a non-empty filter, judged after trimming.
  if (single->isChecked() && filter->text().trimmed().isEmpty()) return filter;
  return nullptr;
}

void TSerialTagForm::Store(MonitorTagProperties& tag) const {
  tag.single = single->isChecked();
  tag.filter.SetText(ToText(filter));
  // The solve filter is kept only for single-alarm tags and is cleared otherwise.
  tag.solve_filter.SetText(tag.single ? ToText(solve_filter) : std::string());
  tag.forward = ToText(forward);
  tag.reply = ToText(reply);
  // Outside command mode the field is disabled, so the stored command stays unchanged.
  if (command->isEnabled()) tag.command = ToText(command);
}

void TSerialTagForm::UpdateEnabled() { solve_filter->setEnabled(single->isChecked()); }

// Recipient ------------------------------------------------------------------

namespace {
// The recipient flag bits. Store always sets kAlways, and kHeartbeat comes from the heartbeat text
// rather than from a box.
constexpr int kAlways = 2, kHints = 4, kHeartbeat = 8, kActionTaken = 16, kSolved = 32, kCancelled = 64,
              kRejected = 128;
}  // namespace

TSerialRecipientForm::TSerialRecipientForm(QWidget* parent) : QWidget(parent) {
  filter = Named(new QLineEdit, "FilterEdit");
  fixed_text = Named(new QCheckBox("Format output message using fixed text format (fixed alarm and solve texts, "
                                   "e.g. to drive an actuator)"),
                     "FixedTextCheck");
  alarm_text = Named(new QLineEdit, "AlarmTextEdit");
  action_text = Named(new QLineEdit, "ActionTextEdit");
  solve_text = Named(new QLineEdit, "SolveTextEdit");
  heartbeat = Named(new QLineEdit, "HeartbeatEdit");
  no_hints = Named(new QCheckBox("Recipient does not want to get Hint messages (alarms only)"), "NoHintsCheck");
  no_action_taken = Named(new QCheckBox("Action taken"), "NoActionTakenCheck");
  no_solved = Named(new QCheckBox("Solved"), "NoSolvedCheck");
  no_rejected = Named(new QCheckBox("Rejected"), "NoRejectedCheck");
  no_cancelled = Named(new QCheckBox("Cancelled"), "NoCancelledCheck");

  auto* filter_group = new QGroupBox(
      " Filter (to distinguish incoming replies meant for this recipient from replies meant for others) ");
  auto* filter_layout = new QVBoxLayout(filter_group);
  filter_layout->addWidget(filter);

  auto* fixed_group = new QGroupBox(" Fixed texts ");
  auto* fixed_layout = new QFormLayout(fixed_group);
  fixed_layout->addRow(fixed_text);
  fixed_layout->addRow("Alarm text", alarm_text);
  fixed_layout->addRow("Action text", action_text);
  fixed_layout->addRow("Solve text", solve_text);

  auto* heartbeat_row = new QFormLayout;
  heartbeat_row->addRow("Heartbeat text", heartbeat);

  auto* notifications = new QGroupBox(" Recipient does not want to get any of the following notifications ");
  auto* notification_layout = new QHBoxLayout(notifications);
  for (QCheckBox* box : {no_action_taken, no_solved, no_rejected, no_cancelled}) notification_layout->addWidget(box);
  notification_layout->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(filter_group);
  layout->addWidget(fixed_group);
  layout->addLayout(heartbeat_row);
  layout->addWidget(no_hints);
  layout->addWidget(notifications);
  layout->addStretch();

  connect(fixed_text, &QCheckBox::toggled, this, [this] { UpdateFixedText(); });
  connect(action_text, &QLineEdit::textChanged, this, [this] { UpdateFixedText(); });
}

void TSerialRecipientForm::Load(const RecipientProperties& r) {
  filter->setText(FromBytes(r.filter.Text()));
  alarm_text->setText(FromBytes(r.alarmtext));
  action_text->setText(FromBytes(r.actiontext));
  solve_text->setText(FromBytes(r.solvetext));
  heartbeat->setText(FromBytes(r.heartbeat));
  // Each "no" box is checked when its bit is clear, the inverse of what Store writes.
  no_hints->setChecked(!(r.flags & kHints));
  no_action_taken->setChecked(!(r.flags & kActionTaken));
  no_solved->setChecked(!(r.flags & kSolved));
  no_rejected->setChecked(!(r.flags & kRejected));
  no_cancelled->setChecked(!(r.flags & kCancelled));
  fixed_text->setChecked(r.fixedtext);
  // Called directly in case fixed_text did not change. In fixed-text mode it replaces the loaded
  // box states with the forced ones.
  UpdateFixedText();
}

// Example: with every box unchecked and heartbeat "HB", the flags are 2|4|16|32|128|64|8 = 254.
// With every box checked and an empty heartbeat, only 2 remains.
void TSerialRecipientForm::Store(RecipientProperties& r) const {
  r.filter.SetText(ToText(filter));
  r.fixedtext = fixed_text->isChecked();
  r.alarmtext = ToText(alarm_text);
  r.actiontext = ToText(action_text);
  r.solvetext = ToText(solve_text);
  r.heartbeat = ToText(heartbeat);
  int flags = kAlways;
  if (!no_hints->isChecked()) flags |= kHints;
  if (!no_action_taken->isChecked()) flags |= kActionTaken;
  if (!no_solved->isChecked()) flags |= kSolved;
  if (!no_rejected->isChecked()) flags |= kRejected;
  if (!no_cancelled->isChecked()) flags |= kCancelled;
  if (!r.heartbeat.empty()) flags |= kHeartbeat;
  r.flags = flags;
}

// Runs when the fixed-text box is toggled and whenever the action text changes. Fixed mode forces
// hints and rejected notifications off and solved and cancelled on, and disables the boxes and the
// heartbeat field, although Store still writes the heartbeat text. Leaving fixed mode re-enables
// the boxes but keeps the forced states.
void TSerialRecipientForm::UpdateFixedText() {
  const bool fixed = fixed_text->isChecked();
  for (QWidget* text : {alarm_text, action_text, solve_text}) text->setEnabled(fixed);
  heartbeat->setEnabled(!fixed);
  for (QCheckBox* box : {no_hints, no_action_taken, no_solved, no_rejected, no_cancelled}) box->setEnabled(!fixed);
  if (!fixed) return;
  no_hints->setChecked(true);
  no_rejected->setChecked(true);
  no_solved->setChecked(false);
  no_cancelled->setChecked(false);
  // The engine passes action-taken notifications only to recipients that
  // want them: without this bit the action text would never be written.
  no_action_taken->setChecked(action_text->text().isEmpty());
}

}  // namespace telvar::serial
