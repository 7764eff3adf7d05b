#pragma once
// The fields of the serial driver's dialogs that are this driver's own: the
// connection and protocol pages of the driver dialog, the filter of monitors
// and recipients, the tag fields and the recipient's texts and boxes. Each
// form fills its widgets from a property record, names the first field that
// does not hold an acceptable value, and copies the fields back into the
// record; fields that the current choices leave unused keep the record's
// values, so a document opened and accepted unchanged is written unchanged.
//
// Main thread only.
#include <QString>
#include <QWidget>

#include <initializer_list>
#include <utility>

#include "drivers/serial/driver_properties.h"
#include "drivers/serial/serial_documents.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace telvar::serial {

// Start and end character lists: the choices of serial_dialog_rules.h, plus
// the stored character when no choice holds it.
void FillCharacterList(QComboBox* list, bool with_none, int value);
int CharacterOf(const QComboBox* list);

// The connection page: serial port or TCP/IP, and as TCP the client's host or
// the server's listen address, and the port.
class TSerialConnectionForm : public QWidget {
 public:
  // `serial_settings` holds the port and line lists; the form places it.
  TSerialConnectionForm(QWidget* serial_settings, QWidget* parent = nullptr);
  void Load(const LinkSettings& link);
  QWidget* FirstInvalid() const;
  // Sets host, tcpport, listenaddress and clears com for TCP; the caller
  // stores the serial settings (com and the line lists) for a serial port.
  void Store(LinkSettings& link) const;
  bool SerialChosen() const;

  QRadioButton* serial = nullptr;
  QRadioButton* tcp = nullptr;
  QRadioButton* client = nullptr;
  QRadioButton* server = nullptr;
  QLineEdit* host = nullptr;
  QLineEdit* port = nullptr;
  QLineEdit* listen_address = nullptr;

 private:
  void UpdateEnabled();
  QWidget* serial_settings_;
  QGroupBox* tcp_group_ = nullptr;
};

// The protocol page: command mode and its interval, echo, the start and end
// characters, and the monitor, recipient and reply modes.
class TSerialProtocolForm : public QWidget {
 public:
  explicit TSerialProtocolForm(QWidget* parent = nullptr);
  void Load(const DriverProperties& properties);
  QWidget* FirstInvalid() const;
  void Store(DriverProperties& properties) const;

  QCheckBox* command = nullptr;
  QLineEdit* interval = nullptr;  // seconds
  QCheckBox* echo = nullptr;
  QComboBox* solout = nullptr;
  QComboBox* eolout = nullptr;
  QComboBox* solin = nullptr;
  QComboBox* eolin = nullptr;
  QCheckBox* monitors = nullptr;
  QCheckBox* recipients = nullptr;
  QCheckBox* replies = nullptr;

 private:
  void UpdateEnabled();
};

// The tag fields beside name, type and category: single, the filters, the
// forward and reply texts and the command of command mode.
class TSerialTagForm : public QWidget {
 public:
  // `head` rows (the dialog's name, type and category) come first, in order.
  TSerialTagForm(bool command_mode, std::initializer_list<std::pair<QString, QWidget*>> head,
                 QWidget* parent = nullptr);
  void Load(const MonitorTagProperties& tag);
  QWidget* FirstInvalid() const;
  // The solve filter is stored only for a single tag.
  void Store(MonitorTagProperties& tag) const;

  QCheckBox* single = nullptr;
  QLineEdit* filter = nullptr;
  QLineEdit* solve_filter = nullptr;
  QLineEdit* forward = nullptr;
  QLineEdit* reply = nullptr;
  QLineEdit* command = nullptr;

 private:
  void UpdateEnabled();
};

// The recipient's filter, fixed texts, heartbeat text and the boxes of what it
// does not want to receive; the recipient flags come from the boxes.
class TSerialRecipientForm : public QWidget {
 public:
  explicit TSerialRecipientForm(QWidget* parent = nullptr);
  void Load(const RecipientProperties& recipient);
  // Flags: 2, plus 4, 16, 32, 128 and 64 for hints, action taken, solved,
  // rejected and cancelled whose "does not want" box is clear, plus 8 with a
  // heartbeat text.
  void Store(RecipientProperties& recipient) const;

  QLineEdit* filter = nullptr;
  QCheckBox* fixed_text = nullptr;
  QLineEdit* alarm_text = nullptr;
  QLineEdit* action_text = nullptr;
  QLineEdit* solve_text = nullptr;
  QLineEdit* heartbeat = nullptr;
  QCheckBox* no_hints = nullptr;
  QCheckBox* no_action_taken = nullptr;
  QCheckBox* no_solved = nullptr;
  QCheckBox* no_rejected = nullptr;
  QCheckBox* no_cancelled = nullptr;

 private:
  // Fixed texts on: the fixed texts are used and the boxes are forced to what
  // an actuator needs (no hints, no rejected; solved and cancelled wanted;
  // action taken wanted exactly when there is an action text to send);
  // otherwise the heartbeat text and the boxes are the user's.
  void UpdateFixedText();
};

}  // namespace telvar::serial
