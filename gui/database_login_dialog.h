#pragma once
// The database login: where the programs find the database. It stands in for
// the system's data link dialog: the administrator picks an SQLite file or a
// PostgreSQL server (host, port, database), a user and a password; "Test"
// tries the connection; OK tries it too and, when it opens, stores the
// connection string, the user and the scrambled password as the machine
// hive's DataSource, User and Password (core/database/database_params.h), and
// says so. A failed connection or write shows why and keeps the dialog open.
//
// On opening the fields show the stored values (the default SQLite file of
// the installation home when DataSource is empty). A user or password written
// inside an older connection string moves to its own field, so the password is
// only ever stored scrambled. Connection items the dialog has no field for
// ("SSL Mode") are kept.
//
// Main thread only.
#include <QDialog>
#include <QString>

#include <filesystem>
#include <string>

#include "platform/hive.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace telvar::gui {

class TloginDbDlg : public QDialog {
  Q_OBJECT

 public:
  // `hive` is read now and written on OK; it must outlive the dialog. `home`
  // is the installation home (for the default database file).
  TloginDbDlg(platform::SettingsHive& hive, std::filesystem::path home, QWidget* parent = nullptr);

  // The connection string the fields make.
  std::string ConnectionString() const;

  // Tries a connection with the fields' values; false with the reason in `error`.
  bool TryConnection(std::string& error) const;

  enum Provider { kSQLite = 0, kPostgreSQL = 1 };
  QComboBox* ProviderBox() const { return provider_; }
  QLineEdit* FileEdit() const { return file_; }
  QPushButton* BrowseButton() const { return browse_; }
  QLineEdit* HostEdit() const { return host_; }
  QSpinBox* PortBox() const { return port_; }
  QLineEdit* DatabaseEdit() const { return database_; }
  QLineEdit* UserEdit() const { return user_; }
  QLineEdit* PasswordEdit() const { return password_; }
  QPushButton* TestButton() const { return test_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  void Fill();
  void ShowConnectionString();
  void FitPages();
  void ChooseFile();
  void Test();
  void Store();

  platform::SettingsHive& hive_;
  std::filesystem::path home_;
  std::string ssl_mode_;  // kept from the stored connection string

  QComboBox* provider_;
  QStackedWidget* pages_;
  QLineEdit* file_;
  QPushButton* browse_;
  QLineEdit* host_;
  QSpinBox* port_;
  QLineEdit* database_;
  QLineEdit* user_;
  QLineEdit* password_;
  QLabel* connection_string_;
  QPushButton* test_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

// Shows the dialog on the machine hive of the installation home; true when it
// ended with OK (the new values are stored).
bool RunDatabaseLogin(QWidget* parent);

}  // namespace telvar::gui
