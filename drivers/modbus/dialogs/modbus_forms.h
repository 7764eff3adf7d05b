#pragma once
// The fields of the MODBUS driver's dialogs that are this driver's own: the
// link and timing of the driver, the slave of a monitor, the register, scale
// and limit of a tag, and the outputs of a recipient. Each form fills its
// widgets from a record, names the first field that does not hold an
// acceptable value, and copies the fields back; fields that the current
// choices leave unused keep the record's values, so a document opened and
// accepted unchanged is written unchanged.
//
// Main thread only.
#include <QString>
#include <QWidget>

#include <initializer_list>
#include <utility>

#include <optional>

#include "drivers/modbus/modbus_driver.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace telvar::modbus {

// Serial port or TCP (host, port, MODBUS/TCP), the polling interval, the
// transaction time-out and the echo of the serial line.
class TModbusLinkForm : public QWidget {
 public:
  // `serial_settings` holds the port and line lists; the form places it.
  TModbusLinkForm(QWidget* serial_settings, QWidget* parent = nullptr);
  void Load(const TModbusDriverProperties& properties);
  QWidget* FirstInvalid() const;
  // Host, port and MODBUS/TCP (and com cleared) for TCP; the caller stores
  // the serial settings for a serial port.
  void Store(TModbusDriverProperties& properties) const;
  bool SerialChosen() const;

  QRadioButton* serial = nullptr;
  QRadioButton* tcp = nullptr;
  QLineEdit* host = nullptr;
  QLineEdit* port = nullptr;
  QCheckBox* modbus_tcp = nullptr;
  QLineEdit* interval = nullptr;  // seconds
  QLineEdit* timeout = nullptr;   // ms
  QCheckBox* echo = nullptr;

 private:
  void UpdateEnabled();
  QWidget* serial_settings_;
  QGroupBox* tcp_group_ = nullptr;
};

// The tag's own fields beside name, type and category, and its "Read".
class TModbusTagForm : public QWidget {
 public:
  // `head` rows (the dialog's name, type and category) come first, in order.
  explicit TModbusTagForm(std::initializer_list<std::pair<QString, QWidget*>> head, QWidget* parent = nullptr);
  void Load(const TModbusTag& tag);
  QWidget* FirstInvalid() const;
  void Store(TModbusTag& tag) const;
  // What a reading needs: register type, data type, register, factor, offset.
  QWidget* FirstInvalidSource() const;
  void StoreSource(TModbusTag& tag) const;

  QLineEdit* alarm_text = nullptr;
  QComboBox* register_type = nullptr;
  QComboBox* data_type = nullptr;
  QLineEdit* register_address = nullptr;
  QLineEdit* factor = nullptr;
  QLineEdit* offset = nullptr;
  QLineEdit* limit = nullptr;
  QLineEdit* hysteresis = nullptr;
  QComboBox* condition = nullptr;
  QLineEdit* unit = nullptr;
  QPushButton* read = nullptr;
  QLineEdit* value = nullptr;  // read-only: the last reading
};

// The recipient's slave, data type, outputs and mask.
class TModbusRecipientForm : public QWidget {
 public:
  explicit TModbusRecipientForm(QWidget* parent = nullptr);
  void Load(const TModbusRecipient& recipient);
  QWidget* FirstInvalid() const;
  // The flags keep the record's, with 2 set.
  void Store(TModbusRecipient& recipient) const;

  QLineEdit* slave = nullptr;
  QComboBox* data_type = nullptr;
  QLineEdit* alarm_register = nullptr;
  QLineEdit* alarm_value = nullptr;
  QCheckBox* action = nullptr;
  QLineEdit* action_register = nullptr;
  QLineEdit* action_value = nullptr;
  QCheckBox* solve = nullptr;
  QLineEdit* solve_register = nullptr;
  QLineEdit* solve_value = nullptr;
  QLineEdit* mask = nullptr;

 private:
  void UpdateEnabled();
};

// A register mask in hexadecimal: one to four hexadecimal digits, "0x" allowed.
std::optional<int> MaskOf(const QLineEdit* edit);

}  // namespace telvar::modbus
