/*
 * A dialog that edits the database connection kept in the machine settings hive. A provider choice
 * switches between an SQLite file page and a PostgreSQL host, port and database page, with user
 * and password below and the resulting connection string shown live. Fill loads the stored values
 * once from the constructor, falling back to items of the stored string and to the installation's
 * default string. Test and OK both go through TryConnection, which only opens a connection; OK
 * then writes the source, user and scrambled password and closes the dialog as accepted.
 */
#include "gui/database_login_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <exception>
#include <random>

#include "core/database/database_params.h"
#include "core/database/sql.h"
#include "gui/message_boxes.h"
#include "platform/home.h"

namespace telvar::gui {
namespace {

// Used when no port is stored or the stored one is not a number in 1..65535.
constexpr int kDefaultPostgresPort = 5432;

std::string Std(const QString& text) { return text.toStdString(); }
QString ToQ(const std::string& text) { return QString::fromStdString(text); }

// Compared through QString so that "sqlite" or "POSTGRESQL" in a stored string still select their
// page.
bool EqualNoCase(const std::string& a, const char* b) { return ToQ(a).compare(QLatin1String(b), ::Qt::CaseInsensitive) == 0; }

// A value as one connection-string item: quoted when it holds a separator, a
// quote or blanks at its ends, with a quote inside written twice.
std::string ItemValue(const std::string& value) {
  // An empty value counts as plain. "a b" stays as it is, " ab" is quoted, and say "hi" becomes
  // "say ""hi""" with its inner quotes doubled.
  const bool plain = value.find_first_of(";\"'") == std::string::npos &&
                     (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

// Item("Port", "5432") gives "Port=5432;", so the items can be joined without separators between
// them.
std::string Item(const char* key, const std::string& value) { return std::string(key) + "=" + ItemValue(value) + ";"; }

}  // namespace

// Every widget is parented to the dialog, so Qt deletes them with it.
TloginDbDlg::TloginDbDlg(platform::SettingsHive& hive, std::filesystem::path home, QWidget* parent)
    : QDialog(parent),
      hive_(hive),
      home_(std::move(home)),
      provider_(new QComboBox(this)),
      pages_(new QStackedWidget(this)),
      file_(new QLineEdit(this)),
      browse_(new QPushButton(QStringLiteral("Browse..."), this)),
      host_(new QLineEdit(this)),
      port_(new QSpinBox(this)),
      database_(new QLineEdit(this)),
      user_(new QLineEdit(this)),
      password_(new QLineEdit(this)),
      connection_string_(new QLabel(this)),
      test_(new QPushButton(QStringLiteral("Test"), this)),
      ok_(new QPushButton(QStringLiteral("OK"), this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)) {
  setWindowTitle(QStringLiteral("Database Properties"));
  provider_->addItem(QStringLiteral("SQLite database file"));
  provider_->addItem(QStringLiteral("PostgreSQL server"));
  // The same range that Fill checks before taking a stored port.
  port_->setRange(1, 65535);
  port_->setValue(kDefaultPostgresPort);
  password_->setEchoMode(QLineEdit::Password);
  // Plain text, so a connection string holding markup-like characters is shown as typed.
  connection_string_->setTextFormat(::Qt::PlainText);
  connection_string_->setTextInteractionFlags(::Qt::TextSelectableByMouse);
  connection_string_->setWordWrap(true);

  auto* sqlite_page = new QWidget(pages_);
  auto* sqlite_form = new QFormLayout(sqlite_page);
  auto* file_row = new QHBoxLayout;
  file_row->addWidget(file_);
  file_row->addWidget(browse_);
  sqlite_form->addRow(QStringLiteral("Database file:"), file_row);
  pages_->addWidget(sqlite_page);

  auto* postgres_page = new QWidget(pages_);
  auto* postgres_form = new QFormLayout(postgres_page);
  postgres_form->addRow(QStringLiteral("Host:"), host_);
  postgres_form->addRow(QStringLiteral("Port:"), port_);
  postgres_form->addRow(QStringLiteral("Database:"), database_);
  pages_->addWidget(postgres_page);

  auto* source = new QGroupBox(QStringLiteral(" Data source "), this);
  auto* source_layout = new QVBoxLayout(source);
  auto* provider_form = new QFormLayout;
  provider_form->addRow(QStringLiteral("Provider:"), provider_);
  source_layout->addLayout(provider_form);
  source_layout->addWidget(pages_);

  auto* login = new QGroupBox(QStringLiteral(" Login "), this);
  auto* login_form = new QFormLayout(login);
  login_form->addRow(QStringLiteral("User name:"), user_);
  login_form->addRow(QStringLiteral("Password:"), password_);

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(test_, QDialogButtonBox::ActionRole);
  buttons->addButton(ok_, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancel_, QDialogButtonBox::RejectRole);
  ok_->setDefault(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(source);
  layout->addWidget(login);
  layout->addWidget(new QLabel(QStringLiteral("Connection string:"), this));
  layout->addWidget(connection_string_);
  layout->addStretch();
  layout->addWidget(buttons);

  // A provider change switches the page, which refits the stack, and rebuilds the shown string.
  // User and password are left unconnected because they are not part of the string.
  connect(provider_, &QComboBox::currentIndexChanged, pages_, &QStackedWidget::setCurrentIndex);
  connect(pages_, &QStackedWidget::currentChanged, this, &TloginDbDlg::FitPages);
  connect(provider_, &QComboBox::currentIndexChanged, this, &TloginDbDlg::ShowConnectionString);
  for (QLineEdit* edit : {file_, host_, database_})
    connect(edit, &QLineEdit::textChanged, this, &TloginDbDlg::ShowConnectionString);
  connect(port_, &QSpinBox::valueChanged, this, &TloginDbDlg::ShowConnectionString);
  connect(browse_, &QPushButton::clicked, this, &TloginDbDlg::ChooseFile);
  connect(test_, &QPushButton::clicked, this, &TloginDbDlg::Test);
  connect(ok_, &QPushButton::clicked, this, &TloginDbDlg::Store);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  // Run after the connections are made, so the setText calls in Fill also refresh the string. The
  // width is fixed at 520 and the height taken from the layout.
  Fill();
  resize(520, sizeHint().height());
}

void TloginDbDlg::Fill() {
  const auto section = platform::kTelvarSection;
  // The hive's own User and Password values win. Only when they are empty are the "User Id" and
  // "Password" items of the source used.
  std::string source = hive_.Read(section, "DataSource").value_or("");
  std::string user = hive_.Read(section, "User").value_or("");
  std::string password = UnscramblePassword(hive_.Read(section, "Password").value_or(""));
  if (source.empty()) source = DefaultConnectionString(home_);
  if (user.empty()) user = ConnectionStringItem(source, "User Id").value_or("");
  if (password.empty()) password = ConnectionStringItem(source, "Password").value_or("");

  // A missing Provider item reads as "", which falls to the SQLite branch below and then to the
  // default string.
  const std::string provider = ConnectionStringItem(source, "Provider").value_or("");
  if (EqualNoCase(provider, "PostgreSQL")) {
    provider_->setCurrentIndex(kPostgreSQL);
    host_->setText(ToQ(ConnectionStringItem(source, "Host").value_or("")));
    database_->setText(ToQ(ConnectionStringItem(source, "Database").value_or("")));
    bool number = false;
    // Example: "abc" fails toInt and "70000" is out of range, so both give 5432.
    const int port = ToQ(ConnectionStringItem(source, "Port").value_or("")).toInt(&number);
    port_->setValue(number && port > 0 && port <= 65535 ? port : kDefaultPostgresPort);
    // Not editable in the dialog: kept from "SSL Mode", or else from "SSLMode", and written back
    // as "SSL Mode" only when it is non-empty.
    ssl_mode_ = ConnectionStringItem(source, "SSL Mode").value_or(ConnectionStringItem(source, "SSLMode").value_or(""));
  } else {
    // Any other provider has no backend here: offer the installation's own file.
    if (!EqualNoCase(provider, "SQLite")) source = DefaultConnectionString(home_);
    provider_->setCurrentIndex(kSQLite);
    file_->setText(ToQ(ConnectionStringItem(source, "Data Source").value_or("")));
  }
  // Set here as well, because setCurrentIndex emits no change signal when the index is already
  // current.
  pages_->setCurrentIndex(provider_->currentIndex());
  FitPages();
  user_->setText(ToQ(user));
  password_->setText(ToQ(password));
  ShowConnectionString();
}

// Example: host "db", port 5432 and database "telvar" give
// "Provider=PostgreSQL;Host=db;Port=5432;Database=telvar;". Field texts are trimmed first, and
// user and password never enter the string.
std::string TloginDbDlg::ConnectionString() const {
  if (provider_->currentIndex() == kPostgreSQL) {
    std::string text = "Provider=PostgreSQL;" + Item("Host", Std(host_->text().trimmed())) +
                       Item("Port", std::to_string(port_->value())) + Item("Database", Std(database_->text().trimmed()));
    if (!ssl_mode_.empty()) text += Item("SSL Mode", ssl_mode_);
    return text;
  }
  return "Provider=SQLite;" + Item("Data Source", Std(file_->text().trimmed()));
}

void TloginDbDlg::FitPages() {
  // The stack is as tall as its shown page, not as its tallest one.
  for (int i = 0; i < pages_->count(); ++i)
    pages_->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                     i == pages_->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
  // Recomputes the stack's size after the policy change, so the dialog can shrink when the shorter
  // page is shown.
  pages_->adjustSize();
}

void TloginDbDlg::ShowConnectionString() { connection_string_->setText(ToQ(ConnectionString())); }

void TloginDbDlg::ChooseFile() {
  // A file that does not exist yet is a new database: no overwrite question.
  const QString chosen = QFileDialog::getSaveFileName(
      this, QStringLiteral("Select Database File"), file_->text(),
      QStringLiteral("SQLite databases (*.db *.sqlite);;All files (*)"), nullptr, QFileDialog::DontConfirmOverwrite);
  // A cancelled file dialog returns an empty name and leaves the field as it was.
  if (!chosen.isEmpty()) file_->setText(chosen);
}

bool TloginDbDlg::TryConnection(std::string& error) const {
  // These field checks fail before any connection is attempted, each with its own message.
  if (provider_->currentIndex() == kSQLite && file_->text().trimmed().isEmpty()) {
    error = "Please choose the database file.";
    return false;
  }
  if (provider_->currentIndex() == kPostgreSQL && database_->text().trimmed().isEmpty()) {
    error = "Please enter the name of the database.";
    return false;
  }
  try {
    TConnectOptions options;
    // Passed as options rather than as string items, and untrimmed, so blanks in a password are
    // kept.
    options.user = Std(user_->text());
    options.password = Std(password_->text());
    // Only the connection is tried: the tables are made by the programs'
    // first open, never in a database that was picked by mistake.
    std::unique_ptr<TSqlConnection> connection = OpenSqlConnection(ConnectionString(), options);
    return connection != nullptr && connection->Usable();
  } catch (const std::exception& e) {
    // Any std::exception thrown while opening is reported with its text. The dialog stays open in
    // both Test and Store.
    error = std::string("Failed to open database! Exception: ") + e.what();
    return false;
  }
}

void TloginDbDlg::Test() {
  std::string error;
  if (TryConnection(error)) {
    ShowInformation(this, QStringLiteral("The connection to the database succeeded."));
  } else {
    ShowError(this, ToQ(error));
  }
}

void TloginDbDlg::Store() {
  std::string error;
  if (!TryConnection(error)) {
    ShowError(this, ToQ(error));
    return;
  }
  // Nothing is written unless the connection was tried successfully just above.
  const std::string password = Std(password_->text());
  std::random_device random;
  const auto section = platform::kTelvarSection;
  // The && chain stops at the first failed write, and LastError then reports that write. An empty
  // password is stored as an empty string, while any other is scrambled with a fresh value from
  // random_device.
  const bool stored = hive_.Write(section, "DataSource", ConnectionString()) &&
                      hive_.Write(section, "User", Std(user_->text())) &&
                      hive_.Write(section, "Password", password.empty() ? std::string() : ScramblePassword(password, random()));
  if (!stored) {
    ShowError(this, ToQ(hive_.LastError()));
    return;
  }
  ShowInformation(this, QStringLiteral("The one time database login is succesfully completed\r\n!"));
  // Closes the dialog as Accepted, which RunDatabaseLogin turns into true.
  accept();
}

// Opens the machine hive for this one run. Returns true only when OK connected and stored the
// settings, and false on Cancel or when the window is closed.
bool RunDatabaseLogin(QWidget* parent) {
  std::unique_ptr<platform::SettingsHive> hive = platform::OpenMachineHive();
  TloginDbDlg dialog(*hive, platform::InstallationHome(), parent);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace telvar::gui
