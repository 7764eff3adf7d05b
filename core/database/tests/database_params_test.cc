/*
 * Tests the TDatabaseParams layer, from its in-memory property table up to a real database. The
 * first group builds objects with empty arguments and checks only the table: key normalising,
 * value and key length limits, blobs and password scrambling. The Open group checks provider
 * detection, the refusal of ODBC and unavailable providers, the default SQLite file under the home
 * folder and error reporting. The parameterised DatabaseTest then runs against each backend from a
 * fresh connection string. It checks schema creation, the save/load round trip, the merging done
 * by LoadProperties and that a failed save leaves the stored rows unchanged.
 */
#include "core/database/database_params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/database/tests/backend_fixture.h"
#include "platform/hive.h"
#include "testing/temp_dir.h"

namespace telvar {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::EndsWith;

// Tail of the message that every ODBC refusal ends with; it is matched both in GetLastError and in
// the texts handed to the error reporter.
constexpr const char* kOdbcText = " ODBC drivers are not supported anymore, please use an appropriate OLEDB driver!";

// --- the property table (no database) --------------------------------------

TEST(PropertyTable, KeysAreNormalisedAndCaseInsensitive) {
  // Empty arguments: nothing is opened, so only the in-memory table is exercised.
  TDatabaseParams p("", "", "");
  // Spaces inside and around the key are dropped ("  Drv Cnt " becomes "DrvCnt") and the value is
  // trimmed; a new key yields kResultInserted, a replaced one kResultDone.
  EXPECT_EQ(p.SetValue("  Drv Cnt ", "  3  "), kResultInserted);
  std::string v;
  EXPECT_EQ(p.GetValue("drvcnt", v), kResultDone);
  EXPECT_EQ(v, "3");
  EXPECT_EQ(p.SetValue("DRVCNT", "4"), kResultDone);
  // ListValues returns "Key=Value" strings, and the key keeps the spelling of its first SetValue
  // even after "DRVCNT" replaced the value.
  EXPECT_EQ(p.ListValues("Drv"), std::vector<std::string>{"DrvCnt=4"}) << "the first spelling of the key stays";
  EXPECT_TRUE(p.ListValues("drv").empty()) << "the prefix test is case-sensitive";

  // An empty value and "(null)" in either case delete the key; the loop stores the key again
  // before each deletion.
  for (const char* deleting : {"", "(null)", "(NULL)"}) {
    p.SetValue("DrvCnt", "4");
    EXPECT_EQ(p.SetValue("DrvCnt", deleting), kResultDone);
    // Setting "stale" first shows that GetValue clears its output when the key is missing.
    v = "stale";
    EXPECT_EQ(p.GetValue("DrvCnt", v), kResultNotFound) << deleting;
    EXPECT_EQ(v, "");
  }
  p.SetValue("Blank", " (null) ");  // stored as "(null)", reads as empty
  // The deletion test runs before trimming, so " (null) " is kept as a value and only reads back
  // empty.
  EXPECT_EQ(p.GetValue("Blank", v), kResultDone);
  EXPECT_EQ(v, "");
}

TEST(PropertyTable, LengthsAreCutAndLongKeysRefused) {
  TDatabaseParams p("", "", "");
  std::string v;
  p.SetValue("Long", std::string(300, 'x'));
  p.GetValue("Long", v);
  // Values are cut to 254 characters.
  EXPECT_EQ(v, std::string(254, 'x'));

  std::string wide;  // 300 two-byte characters: the cut falls between characters
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
  p.SetValue("Wide", wide);
  p.GetValue("Wide", v);
  // 508 bytes are 254 two-byte characters, so the cut counts characters rather than bytes and
  // never splits one.
  EXPECT_EQ(v, wide.substr(0, 508));

  // 63 characters is the longest key accepted; one more is refused with kResultNotStored and an
  // error text.
  EXPECT_EQ(p.SetValue(std::string(63, 'k'), "1"), kResultInserted);
  EXPECT_EQ(p.SetValue(std::string(64, 'k'), "1"), kResultNotStored);
  EXPECT_THAT(p.GetLastError(), HasSubstr("longer than 63 characters"));
  // SetBlob applies the same key length limit.
  EXPECT_EQ(p.SetBlob(std::string(64, 'b'), {"x"}), kResultNotStored);
  // A key of only spaces normalises to nothing and is refused.
  EXPECT_EQ(p.SetValue("   ", "1"), kResultNotStored);
  // Only the 63-character key was stored, so exactly one entry has the prefix "k".
  EXPECT_EQ(p.ListValues("k").size(), 1u);
}

TEST(PropertyTable, BlobsAreNewestFirstAndGoWithTheirValue) {
  TDatabaseParams p("", "", "");
  p.SetBlob("S1", {"a", "b"});
  p.SetBlob("S 2", {"c"});
  p.SetBlob("s1", {"d"});  // replaces, keeps its place
  // Blob names list newest first: S2 came after S1, and replacing S1 through "s1" did not move it
  // to the front.
  EXPECT_EQ(p.BlobNames(), (std::vector<std::string>{"S2", "S1"}));
  std::vector<std::string> lines{"old"};
  // GetBlob replaces the whole vector, dropping "old".
  p.GetBlob("S1", lines);
  EXPECT_EQ(lines, std::vector<std::string>{"d"});
  // An unknown blob name leaves the vector empty.
  p.GetBlob("none", lines);
  EXPECT_TRUE(lines.empty());

  p.SetValue("S1", "v");
  // DeleteValue normalises " S1" and removes both the value and the blob of that name.
  p.DeleteValue(" S1");
  p.GetBlob("S1", lines);
  EXPECT_TRUE(lines.empty());
  std::string v;
  EXPECT_EQ(p.GetValue("S1", v), kResultNotFound);
}

TEST(Password, ScrambleRoundTripsAndPlainTextPasses) {
  // Plain texts include the empty one, multi-byte characters, high bytes and a long run; each is
  // scrambled with 30 different random inputs.
  const std::string passwords[] = {"", "secret", "p\xC3\xA4ss w\xC3\xB6rd", std::string("\xF4\xEC\xFE", 3),
                                   std::string(40, 'z')};
  for (const auto& plain : passwords)
    for (unsigned random = 0; random < 30; ++random) {
      std::string stored = ScramblePassword(plain, random);
      // The scrambled form is always two bytes longer than the plain text and begins with the
      // marker byte 0x9B.
      ASSERT_EQ(stored.size(), plain.size() + 2);
      EXPECT_EQ(static_cast<unsigned char>(stored[0]), 0x9B);
      EXPECT_EQ(stored.find_first_of(std::string("\0\r\n", 3)), std::string::npos) << "a hive cannot keep these";
      EXPECT_EQ(UnscramblePassword(stored), plain);
    }
  // k = 5: each character moves up by 6, 5, 4, 3, 2, then again 6 ...
  EXPECT_EQ(ScramblePassword("aaaaaa", 0), "\x9Bgfedcg%");
  // A text without the marker comes back unchanged.
  EXPECT_EQ(UnscramblePassword("plain"), "plain");
  // The marker alone is too short to be scrambled and is returned as it is.
  EXPECT_EQ(UnscramblePassword("\x9B"), "\x9B");
  EXPECT_EQ(UnscramblePassword("\x9B" "abc "), "\x9B" "abc ") << "a key of 0 is not a scrambled text";
}

// --- construction and opening ---------------------------------------------

TEST(Open, EmptyDataSourceUsesTheDatabaseFolderOfTheHome) {
  testing::TempDir home;
  platform::IniFileHive hive(home.path() / "machine.ini");
  hive.Write(platform::kTelvarSection, "User", "op");
  hive.Write(platform::kTelvarSection, "DatabaseTimeout", "2");
  // Reads User and DatabaseTimeout from the hive; the hive gives no data source, so the home
  // folder decides the database path.
  TDatabaseParams p(hive, home.path());
  // An empty data source becomes a SQLite file named qarnTelvar.db in the home's database folder.
  EXPECT_EQ(p.ConnectionString(),
            "Provider=SQLite;Data Source=" + (home.path() / "database" / "qarnTelvar.db").string() + ";");
  EXPECT_EQ(p.UserName(), "op");
  // DatabaseTimeout is read as a number of seconds: "2" gives a two-second deadline.
  EXPECT_EQ(p.Deadline(), std::chrono::seconds(2));
  // Opening creates the folder and the file.
  ASSERT_TRUE(p.OpenDatabase()) << p.GetLastError();
  EXPECT_EQ(p.ProviderKind(), TProviderKind::kSQLite);
  EXPECT_TRUE(std::filesystem::exists(home.path() / "database" / "qarnTelvar.db"));
  // Every message is in there: not for everybody, whatever the umask.
  using std::filesystem::perms;
  // The folder is 0750 and the file 0640, checked whatever umask the test runs under.
  EXPECT_EQ(std::filesystem::status(home.path() / "database").permissions(),
            perms::owner_all | perms::group_read | perms::group_exec);
  EXPECT_EQ(std::filesystem::status(home.path() / "database" / "qarnTelvar.db").permissions(),
            perms::owner_read | perms::owner_write | perms::group_read);
}

TEST(Open, OdbcAndUnavailableProvidersAreRefused) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "x.db").string();
  // Each of these counts as ODBC: an empty string, a string without Provider, the MSDASQL provider
  // and a Driver= string.
  const std::string odbc[] = {"", "Data Source=" + file + ";", "Provider=MSDASQL;Data Source=" + file,
                              "Driver={SQL Server};Server=h"};
  for (const auto& s : odbc) {
    TDatabaseParams p(s, "", "");
    EXPECT_FALSE(p.OpenDatabase());
    EXPECT_THAT(p.GetLastError(), EndsWith(kOdbcText)) << s;
    EXPECT_FALSE(std::filesystem::exists(file)) << "no connection is tried";
  }
  // These providers are recognised, but opening fails because they are not available on this
  // system.
  const std::pair<std::string, TProviderKind> others[] = {
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file, TProviderKind::kJet},
      {"Provider=SQLOLEDB;Server=h", TProviderKind::kSqlServer},
      {"Provider=SQLNCLI10;Server=h", TProviderKind::kSqlServer},
      {"Provider=OraOLEDB.Oracle;Data Source=o", TProviderKind::kOracle},
      {"Provider=Other;Data Source=o", TProviderKind::kOther}};
  for (const auto& [s, kind] : others) {
    EXPECT_EQ(ProviderKindOf(s), kind) << s;
    TDatabaseParams p(s, "", "");
    EXPECT_FALSE(p.OpenDatabase());
    EXPECT_THAT(p.GetLastError(), HasSubstr(" Failed to open database! Exception: ")) << s;
    EXPECT_THAT(p.GetLastError(), HasSubstr("not available on this system"));
  }
  // The provider name is matched without regard to case.
  EXPECT_EQ(ProviderKindOf("provider=sqlite;Data Source=a"), TProviderKind::kSQLite);
  EXPECT_EQ(ProviderKindOf("Provider=PostgreSQL;Host=h"), TProviderKind::kPostgreSQL);
}

TEST(Open, ReportsLoadAndSaveFailuresThroughTheReporter) {
  std::vector<std::string> reported;
  // The reporter collects every text so the test can compare it with GetLastError.
  SetDatabaseErrorReporter([&](const std::string& text) { reported.push_back(text); });
  // An ODBC string makes both load and save fail without any connection.
  TDatabaseParams p("Driver=odbc", "", "");
  EXPECT_EQ(p.LoadProperties(), kResultLoadFailed);
  EXPECT_EQ(p.SaveProperties(), kResultSaveFailed);
  // Reset before `reported` goes out of scope, so later failures cannot write into a dead vector.
  SetDatabaseErrorReporter(nullptr);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_THAT(reported[0], StartsWith("Error: Loading properties failed. \nDetails: "));
  EXPECT_THAT(reported[0], EndsWith(kOdbcText));
  EXPECT_THAT(reported[1], StartsWith("Error: Saving properties failed. \nDetails: "));
  // GetLastError holds the text of the most recent report.
  EXPECT_EQ(p.GetLastError(), reported[1]);
}

// --- schema, load and save on both backends --------------------------------

class DatabaseTest : public testing::BackendTest {};

// Lists which of a fixed set of known column names the table has, in the order of that set; "WHERE
// 1=0" returns no rows but still gives the columns.
std::vector<std::string> Columns(TDatabaseParams& db, const std::string& table) {
  auto q = db.NewQuery(true);
  q->SetSql("SELECT * FROM " + table + " WHERE 1=0");
  q->Open();
  std::vector<std::string> columns;
  for (const char* c : {"PropName", "PropValue", "FldName", "FldBlob", "MsgSequenceNumber", "MsgTagNumber",
                        "MsgTime", "MsgMonitor", "MsgReviseTime", "MsgReviserName"})
    if (q->HasField(c)) columns.push_back(c);
  return columns;
}

TEST_P(DatabaseTest, CreatesTheSchemaOnceAndLeavesExistingTablesAlone) {
  const std::string cs = FreshConnectionString();
  {
    // A table from an older installation, missing columns.
    TDatabaseParams setup(cs, "", "");
    // Replaces the messages table with a one-column version, as an older installation would have
    // left it.
    setup.OpenDatabase();
    auto q = setup.NewQuery();
    q->SetSql("DROP TABLE telvarmessages");
    q->ExecSql();
    q->SetSql("CREATE TABLE telvarmessages (MsgSequenceNumber INTEGER)");
    q->ExecSql();
  }
  TDatabaseParams db(cs, "", "");
  ASSERT_TRUE(db.OpenDatabase()) << db.GetLastError();
  // Table names are matched without regard to case.
  EXPECT_EQ(Columns(db, "TELVARPROPERTIESA"), (std::vector<std::string>{"PropName", "PropValue"}));
  EXPECT_EQ(Columns(db, "telvarpropertiesb"), (std::vector<std::string>{"FldName", "FldBlob"}));
  EXPECT_EQ(Columns(db, "TelvarMessages"), std::vector<std::string>{"MsgSequenceNumber"}) << "not repaired";
  EXPECT_EQ(Columns(db, "TelvarHistory"), (std::vector<std::string>{"MsgSequenceNumber", "MsgTime", "MsgMonitor",
                                                                     "MsgReviseTime", "MsgReviserName"}));
  EXPECT_TRUE(db.TableExists("telvarhistory"));
  EXPECT_FALSE(db.TableExists("nosuchtable"));
  // A missing table leaves an error text that begins with the table name.
  EXPECT_THAT(db.GetLastError(), StartsWith("nosuchtable "));
  // A name that is not a plain table name is reported as not existing.
  EXPECT_FALSE(db.TableExists("x; DROP TABLE telvarhistory"));

  // The history index is not unique; the blob index is.
  auto q = db.NewQuery();
  q->SetSql("INSERT INTO TelvarHistory (MsgSequenceNumber) VALUES (:n)");
  q->SetInteger("n", 7);
  q->ExecSql();
  // The history table takes the same sequence number twice.
  EXPECT_NO_THROW(q->ExecSql());
  q->SetSql("INSERT INTO TELVARPROPERTIESB (FldName) VALUES (:n)");
  q->SetText("n", "x");
  q->ExecSql();
  // A second row with the same FldName breaks the unique blob index and throws TDatabaseError.
  EXPECT_THROW(q->ExecSql(), TDatabaseError);
}

TEST_P(DatabaseTest, SaveAndLoadRoundTripAndLoadingMerges) {
  const std::string cs = FreshConnectionString();
  {
    TDatabaseParams db(cs, "", "");
    db.SetValue("DrvCnt", "2");
    db.SetValue("D1.Name", "Modem \xC3\xA9");
    db.SetBlob("Sched.S1", {"line 1", "", "line 3"});
    db.SetBlob("D1.Props", {"<properties driver=\"qx_sms\"/>"});
    // An empty blob is saved and loads back as an empty list.
    db.SetBlob("Empty", {});
    ASSERT_EQ(db.SaveProperties(), kResultDone) << db.GetLastError();
    db.DeleteValue("D1.Name");
    // The second save stores the table without D1.Name, replacing the first save's rows.
    ASSERT_EQ(db.SaveProperties(), kResultDone) << "a save replaces what was stored";
  }
  TDatabaseParams db(cs, "", "");
  db.SetValue("OnlyInMemory", "kept");
  db.SetValue("DrvCnt", "9");
  // Loading merges: stored keys overwrite the values in memory (DrvCnt 9 becomes 2), keys found
  // only in memory stay, and D1.Name, gone from the database, is absent.
  ASSERT_EQ(db.LoadProperties(), kResultDone) << db.GetLastError();
  std::string v;
  EXPECT_EQ(db.GetValue("DrvCnt", v), kResultDone);
  EXPECT_EQ(v, "2");
  EXPECT_EQ(db.GetValue("OnlyInMemory", v), kResultDone);
  EXPECT_EQ(db.GetValue("D1.Name", v), kResultNotFound);
  std::vector<std::string> lines;
  // Blob names are matched without regard to case.
  db.GetBlob("sched.s1", lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"line 1", "", "line 3"}));
  db.GetBlob("Empty", lines);
  EXPECT_TRUE(lines.empty());

  auto q = db.NewQuery(true);
  q->SetSql("SELECT FldBlob FROM TELVARPROPERTIESB WHERE FldName=:n");
  q->SetText("n", "Sched.S1");
  q->Open();
  // A blob is stored as its lines, each followed by CRLF, empty lines included.
  EXPECT_EQ(q->Field("FldBlob").AsString(), "line 1\r\n\r\nline 3\r\n");
}

TEST_P(DatabaseTest, StoredNullAndLongKeysWhenLoading) {
  const std::string cs = FreshConnectionString();
  TDatabaseParams writer(cs, "", "");
  ASSERT_TRUE(writer.OpenDatabase());
  auto q = writer.NewQuery();
  q->SetSql("INSERT INTO TELVARPROPERTIESA (PropName,PropValue) VALUES(:n,:v)");
  q->SetText("n", "Gone");
  // "(null)" written straight into the table, bypassing SetValue.
  q->SetText("v", "(null)");
  q->ExecSql();

  TDatabaseParams db(cs, "", "");
  db.SetValue("Gone", "before");
  // Loading that row deletes the key set in memory just before.
  ASSERT_EQ(db.LoadProperties(), kResultDone);
  std::string v = "x";
  EXPECT_EQ(db.GetValue("Gone", v), kResultNotFound);
  EXPECT_EQ(v, "");

  // Reuses the INSERT prepared at the start to store a 64-character key, which the in-memory table
  // refuses.
  q->SetText("n", std::string(64, 'k'));
  q->SetText("v", "1");
  q->ExecSql();
  // One refused row fails the whole load with the message below.
  EXPECT_EQ(db.LoadProperties(), kResultLoadFailed);
  EXPECT_EQ(db.GetLastError(), "Error: Loading properties failed. \nDetails: Inserting record into internal table failed.");
}

TEST_P(DatabaseTest, AFailedSaveChangesNothing) {
  const std::string cs = FreshConnectionString();
  TDatabaseParams db(cs, "", "");
  db.SetValue("A", "1");
  ASSERT_EQ(db.SaveProperties(), kResultDone);
  {
    auto q = db.NewQuery();
    // Dropping the blob table makes the next save fail while clearing it.
    q->SetSql("DROP TABLE telvarpropertiesb");
    q->ExecSql();
  }
  db.SetValue("A", "2");
  db.SetValue("B", "3");
  EXPECT_EQ(db.SaveProperties(), kResultSaveFailed);
  // The failure is reported against schedules, the blob part of the save.
  EXPECT_THAT(db.GetLastError(),
              StartsWith("Error: Saving schedules failed. \nDetails: Clearing table before saving failed\nException"));
  TDatabaseParams reader(cs, "", "");
  ASSERT_EQ(reader.LoadProperties(), kResultDone);  // opening creates the missing table again
  // Neither the change of A nor the new key B was kept: the failed save left the stored rows as
  // they were.
  EXPECT_EQ(reader.ListValues(""), std::vector<std::string>{"A=1"});
}

// Instantiates DatabaseTest once for each backend.
TELVAR_BOTH_BACKENDS(DatabaseTest);

}  // namespace
}  // namespace telvar
