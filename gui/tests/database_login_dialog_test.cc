// The database login dialog: what it shows from the machine hive, what Test
// and OK do against real databases, and what reaches the hive.
#include "gui/database_login_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/database/database_params.h"
#include "gui/message_boxes.h"
#include "gui/testing/screenshots.h"
#include "platform/hive.h"
#include "testing/postgres/postgres_server.h"
#include "testing/temp_dir.h"

namespace telvar::gui {
namespace {

namespace fs = std::filesystem;
// Every value the dialog stores sits in this section of the machine hive.
constexpr std::string_view kSection = platform::kTelvarSection;
// The exact text of the box OK shows after storing; tests compare it whole.
const QString kCompleted = QStringLiteral("The one time database login is succesfully completed\r\n!");

// Each test gets a fresh temporary folder whose machine.ini is the hive, so no value carries over
// between tests.
class DatabaseLoginTest : public ::testing::Test {
 public:
  DatabaseLoginTest() : hive_(dir_.path() / "machine.ini") {}

  // "<missing>" tells an absent value apart from one stored empty.
  std::string Value(const char* name) const { return hive_.Read(kSection, name).value_or("<missing>"); }
  // Paths inside the temporary folder, which is also the installation home given to the dialog.
  std::string DatabaseFile(const char* name) const { return (dir_.path() / name).string(); }

  telvar::testing::TempDir dir_;
  platform::IniFileHive hive_;
};

TEST_F(DatabaseLoginTest, FieldsShowTheStoredValues) {
  struct Case {
    const char* name;
    std::string data_source, user, stored_password;
    int provider;
    QString file, host;
    int port;
    QString database, shown_user, shown_password;
    std::string connection_string;
  };
  // The file the dialog falls back to: <home>/database/qarnTelvar.db.
  const std::string home_file = (dir_.path() / "database" / "qarnTelvar.db").string();
  // The path with a semicolon keeps its quotes. The old string loses its User Id and Password to
  // the fields and gets the default port 5432. An unknown provider falls back to the default
  // SQLite file.
  const Case cases[] = {
      {"nothing stored: the installation's file", "", "", "", TloginDbDlg::kSQLite,
       QString::fromStdString(home_file), "", 5432, "", "", "", "Provider=SQLite;Data Source=" + home_file + ";"},
      {"a file with a blank and a semicolon", "Provider=SQLite;Data Source=\"/srv/my db;1.db\";", "", "",
       TloginDbDlg::kSQLite, "/srv/my db;1.db", "", 5432, "", "", "",
       "Provider=SQLite;Data Source=\"/srv/my db;1.db\";"},
      {"a server, the password scrambled, its SSL mode kept",
       "Provider=PostgreSQL;Host=db.example;Port=6543;Database=telvar;SSL Mode=require;", "alarm",
       ScramblePassword("s3cret", 7), TloginDbDlg::kPostgreSQL, "", "db.example", 6543, "telvar", "alarm", "s3cret",
       "Provider=PostgreSQL;Host=db.example;Port=6543;Database=telvar;SSL Mode=require;"},
      {"login inside an old connection string moves to the fields",
       "Provider=PostgreSQL;Host=db;Database=telvar;User Id=old;Password=inclear;", "", "", TloginDbDlg::kPostgreSQL,
       "", "db", 5432, "telvar", "old", "inclear", "Provider=PostgreSQL;Host=db;Port=5432;Database=telvar;"},
      {"a provider without a backend here", "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\x.mdb;", "", "",
       TloginDbDlg::kSQLite, QString::fromStdString(home_file), "", 5432, "", "", "",
       "Provider=SQLite;Data Source=" + home_file + ";"},
  };
  // One hive is rewritten for each case, and all three values are written every time, so nothing
  // leaks from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(hive_.Write(kSection, "DataSource", c.data_source));
    ASSERT_TRUE(hive_.Write(kSection, "User", c.user));
    ASSERT_TRUE(hive_.Write(kSection, "Password", c.stored_password));
    TloginDbDlg dialog(hive_, dir_.path());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Database Properties"));
    EXPECT_EQ(dialog.ProviderBox()->currentIndex(), c.provider);
    EXPECT_EQ(dialog.FileEdit()->text(), c.file);
    EXPECT_EQ(dialog.HostEdit()->text(), c.host);
    EXPECT_EQ(dialog.PortBox()->value(), c.port);
    EXPECT_EQ(dialog.DatabaseEdit()->text(), c.database);
    EXPECT_EQ(dialog.UserEdit()->text(), c.shown_user);
    EXPECT_EQ(dialog.PasswordEdit()->text(), c.shown_password);
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.ConnectionString(), c.connection_string);
  }
}

TEST_F(DatabaseLoginTest, OkStoresTheConnectionAndTheScrambledPassword) {
  // The semicolon in the file name forces the stored Data Source to be quoted, as checked below.
  const std::string file = DatabaseFile("site;one.db");
  TloginDbDlg dialog(hive_, dir_.path());
  dialog.show();
  dialog.FileEdit()->setText(QString::fromStdString(file));
  dialog.UserEdit()->setText(QStringLiteral("operator"));
  // A blank, '=' and ';' in the password show that it is stored apart from the connection string
  // and unscrambles unchanged.
  dialog.PasswordEdit()->setText(QStringLiteral("Pass word=1;"));
  // Taken before OK, while the dialog still shows the filled fields.
  testing::SaveScreenshot(dialog, QStringLiteral("database_login"));

  // This answerer has no callback, so the one box, the completion message, gets its default or
  // first button.
  ScopedBoxAnswerer boxes;
  dialog.OkButton()->click();
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, kCompleted);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  // Read back through a fresh hive, as the next program start does.
  platform::IniFileHive stored(dir_.path() / "machine.ini");
  const std::string data_source = stored.Read(kSection, "DataSource").value_or("");
  EXPECT_EQ(data_source, "Provider=SQLite;Data Source=\"" + file + "\";");
  EXPECT_EQ(stored.Read(kSection, "User"), "operator");
  const std::string password = stored.Read(kSection, "Password").value_or("");
  // The scrambled form must not contain the clear text.
  EXPECT_EQ(password.find("Pass"), std::string::npos);
  EXPECT_EQ(UnscramblePassword(password), "Pass word=1;");
  // The stored values open the same database.
  TDatabaseParams database(stored, dir_.path());
  // On failure the message shows GetLastError's reason.
  EXPECT_TRUE(database.OpenDatabase()) << database.GetLastError();
  EXPECT_EQ(database.UserName(), "operator");
}

TEST_F(DatabaseLoginTest, TestSaysWhetherTheConnectionOpens) {
  // 4096 bytes of 'x' make a file that exists but is no database, so opening it fails.
  std::ofstream(DatabaseFile("garbage.db")) << std::string(4096, 'x');
  struct Case {
    const char* name;
    std::string file;
    BoxIcon icon;
    QString text_start;
  };
  // Failures end with the exception text after a fixed prefix, so only the start of the text is
  // compared. An empty file name gets its own message.
  const Case cases[] = {
      {"a new file", DatabaseFile("new.db"), BoxIcon::kInformation,
       QStringLiteral("The connection to the database succeeded.")},
      {"no such folder", DatabaseFile("missing/x.db"), BoxIcon::kError,
       QStringLiteral("Failed to open database! Exception: ")},
      {"not a database", DatabaseFile("garbage.db"), BoxIcon::kError,
       QStringLiteral("Failed to open database! Exception: ")},
      {"no file named", "", BoxIcon::kError, QStringLiteral("Please choose the database file.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TloginDbDlg dialog(hive_, dir_.path());
    dialog.FileEdit()->setText(QString::fromStdString(c.file));
    // A new answerer for each case, so each case counts only its own single box.
    ScopedBoxAnswerer boxes;
    dialog.TestButton()->click();
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].icon, c.icon);
    EXPECT_TRUE(boxes.Requests()[0].text.startsWith(c.text_start)) << boxes.Requests()[0].text.toStdString();
  }
  // Testing stores nothing.
  EXPECT_FALSE(hive_.SectionExists(kSection));
}

TEST_F(DatabaseLoginTest, FailedOkAndCancelStoreNothing) {
  // Stored beforehand; afterwards it must be the only value, and unchanged.
  ASSERT_TRUE(hive_.Write(kSection, "User", "kept"));
  {
    TloginDbDlg dialog(hive_, dir_.path());
    // A file in a missing folder cannot open, so OK shows an error and the dialog is not accepted.
    dialog.FileEdit()->setText(QString::fromStdString(DatabaseFile("missing/x.db")));
    ScopedBoxAnswerer boxes;
    dialog.OkButton()->click();
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].icon, BoxIcon::kError);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
  }
  {
    TloginDbDlg dialog(hive_, dir_.path());
    // This file could open, yet Cancel must not write it, nor the changed user.
    dialog.FileEdit()->setText(QString::fromStdString(DatabaseFile("fine.db")));
    dialog.UserEdit()->setText(QStringLiteral("other"));
    dialog.CancelButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
  }
  // Only User exists, so neither dialog wrote DataSource, Password or any other value.
  EXPECT_EQ(hive_.ValueNames(kSection), std::vector<std::string>{"User"});
  EXPECT_EQ(Value("User"), "kept");
}

TEST_F(DatabaseLoginTest, PostgresServerIsStoredAndOpens) {
  telvar::testing::PostgresServer& server = telvar::testing::SharedPostgresServer();
  // The dialog is pointed at the database whose name CreateDatabase returns.
  const std::string database = server.CreateDatabase();
  TloginDbDlg dialog(hive_, dir_.path());
  dialog.ProviderBox()->setCurrentIndex(TloginDbDlg::kPostgreSQL);
  dialog.HostEdit()->setText(QStringLiteral("127.0.0.1"));
  dialog.PortBox()->setValue(server.Port());
  dialog.DatabaseEdit()->setText(QString::fromStdString(database));
  dialog.UserEdit()->setText(QStringLiteral("telvar"));
  dialog.show();
  testing::SaveScreenshot(dialog, QStringLiteral("database_login_postgresql"));
  ScopedBoxAnswerer boxes;
  dialog.OkButton()->click();
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, kCompleted);

  // A new TDatabaseParams on the same hive checks the stored string: host, port and database, with
  // no user or password inside.
  TDatabaseParams opened(hive_, dir_.path());
  EXPECT_EQ(opened.ConnectionString(), "Provider=PostgreSQL;Host=127.0.0.1;Port=" + std::to_string(server.Port()) +
                                           ";Database=" + database + ";");
  EXPECT_TRUE(opened.OpenDatabase()) << opened.GetLastError();
}

TEST_F(DatabaseLoginTest, RunDatabaseLoginUsesTheMachineHiveOfTheHome) {
  ::setenv("TELVAR_HOME", dir_.path().c_str(), 1);
  // The default file's folder must exist for OK's connection attempt to succeed.
  fs::create_directories(dir_.path() / "database");
  ScopedBoxAnswerer boxes;
  // RunDatabaseLogin blocks in the dialog's event loop. This zero-delay timer fires inside that
  // loop and presses OK on the active modal dialog. The null check leaves the timer doing nothing
  // if no dialog is up.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<TloginDbDlg*>(QApplication::activeModalWidget());
    if (dialog != nullptr) dialog->OkButton()->click();
  });
  EXPECT_TRUE(RunDatabaseLogin(nullptr));
  ::unsetenv("TELVAR_HOME");
  // Nothing was typed, so OK stored the default file, unquoted, as in the first case of
  // FieldsShowTheStoredValues.
  EXPECT_EQ(Value("DataSource"),
            "Provider=SQLite;Data Source=" + (dir_.path() / "database" / "qarnTelvar.db").string() + ";");
}

}  // namespace
}  // namespace telvar::gui
