#pragma once
// The serial line controls of the driver dialogs: the port combo, filled by
// the machine's port listing and editable (a device path such as /dev/pts/3
// or a port that is unplugged just now can be typed), and the fixed lists of
// baud rates, data bits, parity, stop bits and handshake.
//
// Stored values: baud rate and data bits as the numbers shown; parity and
// stop bits as the item index (None, Odd, Even, Mark, Space; 1, 1.5, 2);
// handshake 0 none, 1 software, 2 hardware, 3 RTS toggle. A stored value that
// the list does not hold (a document written by hand) is shown as an extra
// item and written back unchanged, so that OK without changes keeps it.
//
// Object names: <name>PortCB, <name>BaudCB, <name>DataBitsCB, <name>ParityCB,
// <name>StopBitsCB, <name>HandshakeCB.
#include <QString>

#include <string>
#include <vector>

#include "drivers/toolkit/serial_ports.h"

class QComboBox;
class QFormLayout;
class QWidget;

namespace telvar::dialogs {

// The baud rates a driver dialog offers.
const std::vector<int>& StandardBaudRates();

class TSerialLineControls {
 public:
  // Makes the controls as rows of `form` ("Port", "Baud rate", ...), children
  // of `parent`. `bauds` and the data bit range are the driver's lists.
  TSerialLineControls(QWidget* parent, QFormLayout* form, const QString& name,
                      const std::vector<int>& bauds = StandardBaudRates(), int min_databits = 4,
                      int max_databits = 8);

  void Set(const std::string& port, const SerialLineCodes& codes);
  std::string Port() const;
  SerialLineCodes Codes() const;

  QComboBox* port() const { return port_; }
  QComboBox* baud() const { return baud_; }
  QComboBox* databits() const { return databits_; }
  QComboBox* parity() const { return parity_; }
  QComboBox* stopbits() const { return stopbits_; }
  QComboBox* handshake() const { return handshake_; }

 private:
  QComboBox* port_;
  QComboBox* baud_;
  QComboBox* databits_;
  QComboBox* parity_;
  QComboBox* stopbits_;
  QComboBox* handshake_;
};

// Selects the item whose data is `value`, adding "<value>" (or `extra_text`)
// as an item with that data when there is none.
void SelectValue(QComboBox* box, int value, const QString& extra_text = {});
// The data of the current item; `fallback` when nothing is selected.
int SelectedValue(const QComboBox* box, int fallback);

}  // namespace telvar::dialogs
