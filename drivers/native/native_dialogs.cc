// QX_TELVAR_dialogs.so: the property dialogs of the native driver, loaded by
// QX_TELVAR.so's edit exports (drivers/toolkit/dialogs_companion.h).
//
// The monitor and recipient dialogs edit the same channel record: the remote
// engine's host and port and this engine's login there. The password is
// written sealed under the machine's key (machine.ini, ConfigSecretKey), as
// the runtime module opens it; a stored password that the user leaves alone
// is written back as it was stored. The host box offers the hosts file's
// names and the hosts of the configuration's other native monitors and
// recipients, which the editor hands over as the edit context.
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

#include "core/config/secret.h"
#include "core/driver_abi.h"
#include "drivers/native/host_names.h"
#include "drivers/native/native_driver.h"
#include "drivers/toolkit/dialogs/property_dialog.h"
#include "gui/message_boxes.h"
#include "platform/hive.h"
#include "platform/home.h"
#include "platform/text_file.h"

namespace telvar::native_dialogs {
namespace {

using dialogs::FromBytes;
using dialogs::TEditCall;
using dialogs::ToBytes;

constexpr int kMonitorResult = 1;
constexpr int kRecipientResult = 254;
constexpr int kDriverResult = 21;

// The machine's key; empty when the installation has none.
std::string MachineKey() {
  const platform::IniFileHive hive(platform::InstallationHomeOf(reinterpret_cast<const void*>(&MachineKey)) /
                                   "machine.ini");
  return hive.Read(platform::kTelvarSection, kSecretKeyValue).value_or("");
}

// The hosts of the other native channels of the configuration being edited,
// as the last edit context gave them (the editor's main thread only).
std::vector<std::string>& ContextHosts() {
  static std::vector<std::string> hosts;
  return hosts;
}

std::vector<std::string> HostsFileNames() {
  std::string text, error;
  if (platform::ReadTextFile("/etc/hosts", text, error) != platform::FileRead::kRead) return {};
  return HostNamesOfHostsFile(text);
}

// An editable host box whose list is made when it drops down.
class THostBox : public QComboBox {
 public:
  explicit THostBox(std::vector<std::string> used, QWidget* parent) : QComboBox(parent), used_(std::move(used)) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
  }

  void showPopup() override {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString text = currentText();
    clear();
    for (const std::string& name : HostChoices(used_, HostsFileNames())) addItem(FromBytes(name));
    setEditText(text);
    QApplication::restoreOverrideCursor();
    QComboBox::showPopup();
  }

 private:
  std::vector<std::string> used_;
};

struct TChannelTexts {
  QString caption;
  QString note;
  QString purpose;
  QString user_label;
  int result;
};

class TChannelDialog : public dialogs::TPropertyDialog {
 public:
  TChannelDialog(const TEditCall& call, const TChannelTexts& texts)
      : TPropertyDialog(call), result_(texts.result), record_(ReadNativeProperties(call.document)) {
    setWindowTitle(texts.caption);
    stored_psw_ = record_.psw;
    std::string shown_psw = record_.psw;
    TNativeChannelProperties opened = record_;
    if (OpenNativePassword(opened, MachineKey())) shown_psw = opened.psw;
    else shown_psw.clear();

    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(texts.note, this);
    note->setWordWrap(true);
    auto* purpose = new QLabel(texts.purpose, this);
    purpose->setWordWrap(true);
    layout->addWidget(note);
    layout->addWidget(purpose);

    auto* grid = new QGridLayout();
    std::vector<std::string> used{record_.host};
    used.insert(used.end(), ContextHosts().begin(), ContextHosts().end());
    host_ = new THostBox(std::move(used), this);
    host_->setObjectName(QStringLiteral("RemoteHostCB"));
    host_->setMinimumWidth(260);
    port_ = new QSpinBox(this);
    port_->setObjectName(QStringLiteral("RemotePortSpin"));
    port_->setRange(1, 65535);
    user_ = new QLineEdit(this);
    user_->setObjectName(QStringLiteral("RemoteUserEdit"));
    psw_ = new QLineEdit(this);
    psw_->setObjectName(QStringLiteral("RemotePswEdit"));
    psw_->setEchoMode(QLineEdit::Password);

    auto label = [this](const QString& text, QWidget* buddy) {
      auto* l = new QLabel(text, this);
      l->setBuddy(buddy);
      return l;
    };
    grid->addWidget(label(QStringLiteral("Host name or IP-address of the remote Telvar"), host_), 0, 0, 1, 2);
    grid->addWidget(host_, 1, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("The remote Telvar is listening on"), this), 2, 0, 1, 2);
    grid->addWidget(label(QStringLiteral("TCP Port#"), port_), 3, 0);
    grid->addWidget(port_, 3, 1);
    grid->addWidget(label(texts.user_label, user_), 4, 0, 1, 2);
    grid->addWidget(user_, 5, 0, 1, 2);
    grid->addWidget(label(QStringLiteral("Password"), psw_), 6, 0, 1, 2);
    grid->addWidget(psw_, 7, 0, 1, 2);
    layout->addLayout(grid);
    layout->addWidget(MakeButtonRow());
    layout->setSizeConstraint(QLayout::SetFixedSize);

    host_->setEditText(FromBytes(record_.host));
    port_->setValue(record_.port);
    user_->setText(FromBytes(record_.user));
    psw_->setText(FromBytes(shown_psw));
    connect(psw_, &QLineEdit::textEdited, this, [this]() { psw_edited_ = true; });
    Checked({host_, user_, psw_});
    if (auto* screen = QApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  }

 protected:
  bool Validate() override {
    record_.host = ToBytes(host_->currentText());
    record_.port = port_->value();
    record_.user = ToBytes(user_->text());
    if (record_.host.empty()) return Fail(host_);
    if (record_.user.empty()) return Fail(user_);
    // The password is never written in the clear: a new one is sealed, and
    // one kept in the clear by an older configuration is sealed when it can be.
    record_.psw = psw_edited_ ? ToBytes(psw_->text()) : stored_psw_;
    if (!SealNativePassword(record_, MachineKey())) {
      if (!psw_edited_) return true;  // an older clear password stays as it was stored
      Fail(psw_);
      gui::ShowError(this, QStringLiteral("The password cannot be stored: this installation has no usable %1 "
                                          "in its machine.ini, or the password is longer than %2 characters.")
                               .arg(FromBytes(std::string(kSecretKeyValue)))
                               .arg(kMaxSealedSecretLength));
      return false;
    }
    return true;
  }

  Output Collect() override {
    Output output;
    output.document = WriteNativeProperties(record_);
    output.summary = "Host: " + record_.host + ":" + std::to_string(record_.port);
    output.result = result_;
    return output;
  }

 private:
  int result_;
  TNativeChannelProperties record_;
  std::string stored_psw_;
  bool psw_edited_ = false;
  QComboBox* host_;
  QSpinBox* port_;
  QLineEdit* user_;
  QLineEdit* psw_;
};

const TChannelTexts kMonitorTexts{
    QStringLiteral(" Monitor - Properties"),
    QStringLiteral("Note: The counter part of a Monitor defined at this Telvar, is a Recipient defined at a remote "
                   "Telvar!"),
    QStringLiteral("To be able to return reply messages to the remote Telvar, this Telvar needs the following "
                   "addressing info."),
    QStringLiteral("Recipient name assigned to this Telvar at the remote Telvar"), kMonitorResult};

const TChannelTexts kRecipientTexts{
    QStringLiteral("Recipient - Properties"),
    QStringLiteral("Note: The counter part of a Recipient defined at this Telvar, is a Monitor defined at a remote "
                   "Telvar!"),
    QStringLiteral("To be able to sent alarm messages to the remote Telvar, this Telvar needs the following "
                   "addressing info."),
    QStringLiteral("Monitor name assigned to this Telvar at the remote Telvar"), kRecipientResult};

}  // namespace
}  // namespace telvar::native_dialogs

using telvar::native_dialogs::TChannelDialog;
namespace dialogs = telvar::dialogs;

extern "C" {

// Keeps the hosts of the other native channels for the host box; a document
// that is not the driver's own gives no host.
QXDRV_EXPORT void _QxDrv_SetEditContext(const char* const* documents, int count) {
  try {
    std::vector<std::string> hosts;
    for (int i = 0; documents != nullptr && i < count; ++i) {
      if (documents[i] != nullptr) hosts.push_back(telvar::ReadNativeProperties(documents[i]).host);
    }
    telvar::native_dialogs::ContextHosts() = std::move(hosts);
  } catch (...) {
    telvar::native_dialogs::ContextHosts().clear();
  }
}

// The driver has no driver-level properties: the document stays as it is.
QXDRV_EXPORT int _QxDrv_EditDriverProperties(char* driver_properties, char* summary) {
  try {
    dialogs::PutText(summary, QXDRV_SUMMARY_SIZE, std::string(telvar::kNativeDriverDescription));
    if (QApplication::instance())
      telvar::gui::ShowInformation(nullptr, QStringLiteral("No specific Driver properties have to be specified!"));
    return telvar::native_dialogs::kDriverResult;
  } catch (...) {
    return 0;
  }
}

QXDRV_EXPORT int _QxDrv_EditMonitorProperties(const char* driver_properties, char* monitor_properties,
                                              char* summary) {
  return dialogs::RunEdit(
      dialogs::MakeMonitorCall(std::string(telvar::kNativeDriverIdentity), driver_properties, monitor_properties,
                               summary),
      [](const dialogs::TEditCall& call) {
        return std::make_unique<TChannelDialog>(call, telvar::native_dialogs::kMonitorTexts);
      });
}

// The driver has no tags.
QXDRV_EXPORT int _QxDrv_EditMonitorTagProperties(const char*, const char*, int, char*, char*, char*, int* tag_type,
                                                 int*) {
  if (tag_type) *tag_type = 3;
  return 3;
}

QXDRV_EXPORT int _QxDrv_EditRecipientProperties(const char* driver_properties, char* recipient_properties,
                                                char* summary) {
  return dialogs::RunEdit(
      dialogs::MakeRecipientCall(std::string(telvar::kNativeDriverIdentity), driver_properties,
                                 recipient_properties, summary),
      [](const dialogs::TEditCall& call) {
        return std::make_unique<TChannelDialog>(call, telvar::native_dialogs::kRecipientTexts);
      });
}

}  // extern "C"
