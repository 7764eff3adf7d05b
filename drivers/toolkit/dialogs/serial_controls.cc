/*
 * Builds the combo boxes of a serial line as rows of a form and maps them to and from a port name
 * and SerialLineCodes. Every list except the port's stores an integer in its item data, either the
 * shown number or the item's position. SelectValue and SelectedValue translate through that data,
 * so Set followed by Codes gives back the same codes, even for values outside the lists.
 */
#include "drivers/toolkit/dialogs/serial_controls.h"

#include <QComboBox>
#include <QFormLayout>
#include <QWidget>

#include "drivers/toolkit/dialogs/property_dialog.h"

namespace telvar::dialogs {
namespace {

QComboBox* MakeList(QWidget* parent, QFormLayout* form, const QString& label, const QString& name) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  form->addRow(label, box);
  return box;
}

// Item data is the item's position, so the first text gets 0, the second 1 and so on.
void AddIndexed(QComboBox* box, std::initializer_list<const char*> texts) {
  int index = 0;
  for (const char* text : texts) box->addItem(QString::fromUtf8(text), index++);
}

}  // namespace

const std::vector<int>& StandardBaudRates() {
  // The vector is built once, on the first call, and shared by every caller.
  static const std::vector<int> rates{110,   300,   600,   1200,  2400,  4800,   9600,  14400,
                                      19200, 38400, 56000, 57600, 115200, 128000, 256000};
  return rates;
}

void SelectValue(QComboBox* box, int value, const QString& extra_text) {
  int index = box->findData(value);
  if (index < 0) {
    // Example: value 250000 with no extra text adds an item "250000" with data 250000 at the end
    // and selects it; a later call with the same value finds that item instead of adding another.
    box->addItem(extra_text.isEmpty() ? QString::number(value) : extra_text, value);
    index = box->count() - 1;
  }
  box->setCurrentIndex(index);
}

int SelectedValue(const QComboBox* box, int fallback) {
  const QVariant data = box->currentData();
  // currentData is invalid when no item is current, as in an empty list.
  return data.isValid() ? data.toInt() : fallback;
}

TSerialLineControls::TSerialLineControls(QWidget* parent, QFormLayout* form, const QString& name,
                                         const std::vector<int>& bauds, int min_databits, int max_databits) {
  port_ = MakeList(parent, form, QStringLiteral("Port"), name + QStringLiteral("PortCB"));
  port_->setEditable(true);
  // With NoInsert, typed text is not added to the list, yet currentText still returns it, which
  // Port() relies on.
  port_->setInsertPolicy(QComboBox::NoInsert);
  // Port items carry no data; only their text is read back.
  for (const std::string& port : ListSerialPortNames()) port_->addItem(FromBytes(port));

  baud_ = MakeList(parent, form, QStringLiteral("Baud rate"), name + QStringLiteral("BaudCB"));
  for (int rate : bauds) baud_->addItem(QString::number(rate), rate);
  databits_ = MakeList(parent, form, QStringLiteral("Data bits"), name + QStringLiteral("DataBitsCB"));
  // When min_databits is greater than max_databits the list stays empty, and Set then adds the
  // stored value as its only item.
  for (int bits = min_databits; bits <= max_databits; ++bits) databits_->addItem(QString::number(bits), bits);
  parity_ = MakeList(parent, form, QStringLiteral("Parity"), name + QStringLiteral("ParityCB"));
  AddIndexed(parity_, {"None", "Odd", "Even", "Mark", "Space"});
  stopbits_ = MakeList(parent, form, QStringLiteral("Stop bits"), name + QStringLiteral("StopBitsCB"));
  AddIndexed(stopbits_, {"1", "1.5", "2"});
  handshake_ = MakeList(parent, form, QStringLiteral("Hand shake"), name + QStringLiteral("HandshakeCB"));
  AddIndexed(handshake_, {"None", "Software (XON/XOFF)", "Hardware (RTS/CTS)", "RTS toggle"});
  // The controls start on a default-constructed SerialLineCodes until the dialog calls Set with
  // the stored values.
  Set("COM1", SerialLineCodes{});
}

void TSerialLineControls::Set(const std::string& port, const SerialLineCodes& codes) {
  port_->setEditText(FromBytes(port));
  SelectValue(baud_, codes.baudrate);
  SelectValue(databits_, codes.databits);
  SelectValue(parity_, codes.parity, QStringLiteral("Code %1").arg(codes.parity));
  SelectValue(stopbits_, codes.stopbits, QStringLiteral("Code %1").arg(codes.stopbits));
  SelectValue(handshake_, codes.handshake, QStringLiteral("Code %1").arg(codes.handshake));
}

std::string TSerialLineControls::Port() const { return ToBytes(port_->currentText()); }

SerialLineCodes TSerialLineControls::Codes() const {
  SerialLineCodes codes;
  // Each fallback is the field's default-constructed value.
  codes.baudrate = SelectedValue(baud_, codes.baudrate);
  codes.databits = SelectedValue(databits_, codes.databits);
  codes.parity = SelectedValue(parity_, codes.parity);
  codes.stopbits = SelectedValue(stopbits_, codes.stopbits);
  codes.handshake = SelectedValue(handshake_, codes.handshake);
  return codes;
}

}  // namespace telvar::dialogs
