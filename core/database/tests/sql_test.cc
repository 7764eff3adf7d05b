/*
 * Tests the SQL layer below TDatabaseParams. ParseNamedParameters rewrites ":name" markers into
 * numbered placeholders. ClassifyDatabaseFailure decides whether an error belongs to the database
 * or to the record. The rest covers connection-string items, PostgreSQL SSL modes and the UTF-8
 * helpers. QueryTest runs on each backend: it binds and reads typed values through queries and
 * checks error throwing and rollback on the connection that TDatabaseParams opened.
 */
#include "core/database/sql.h"

#include <gtest/gtest.h>

#include "core/database/database_params.h"
#include "core/database/tests/backend_fixture.h"
#include "testing/postgres/postgres_server.h"

namespace telvar {
namespace {

TEST(NamedParameters, RewritesNamesAndLeavesLiteralsAlone) {
  struct Case {
    const char* sql;
    char prefix;
    const char* text;
    std::vector<std::string> names;
  };
  // Each distinct name gets a number in order of first appearance and is matched without regard to
  // case, so ":A" reuses ?1 and ":msgtime" reuses $1. The names list keeps the first spelling.
  // Quoted text, "::" casts, line and block comments and the rest of an unterminated literal are
  // copied as they are. A colon followed by a space or a digit is not a parameter.
  const Case cases[] = {
      {"SELECT :a, :B, :A", '?', "SELECT ?1, ?2, ?1", {"a", "B"}},
      {"WHERE t>:MsgTime AND s=:msgtime", '$', "WHERE t>$1 AND s=$1", {"MsgTime"}},
      {"SELECT ':no', \":no\", x::int, :yes", '$', "SELECT ':no', \":no\", x::int, $1", {"yes"}},
      {"SELECT 'it''s :no' -- :no\n, :a /* :no */", '?', "SELECT 'it''s :no' -- :no\n, ?1 /* :no */", {"a"}},
      {"SELECT 'unterminated :no", '?', "SELECT 'unterminated :no", {}},
      {"a: b :1", '?', "a: b :1", {}},
  };
  for (const auto& c : cases) {
    TParsedSql parsed = ParseNamedParameters(c.sql, c.prefix);
    EXPECT_EQ(parsed.text, c.text) << c.sql;
    EXPECT_EQ(parsed.names, c.names) << c.sql;
  }
}

// A failure that every record would meet alike is the database's; only a
// refusal of the values counts against a record.
TEST(DatabaseFailure, DatabaseWideCodesAreOutagesAndContentCodesBelongToTheRecord) {
  constexpr auto kDb = TDatabaseFault::kDatabase;
  constexpr auto kRec = TDatabaseFault::kRecord;
  struct Case {
    TBackendKind backend;
    int sqlite_result;
    const char* sqlstate;
    TDatabaseFault expected;
  };
  // SQLite failures are judged by the result code alone, as the case of 13 with "23505" shows.
  // PostgreSQL failures are judged by SQLSTATE. Connection, transaction state, resource, lock,
  // shutdown, cancel, I/O and internal errors fall to the database. Data, constraint, limit and
  // most syntax and access classes fall to the record, except privilege 42501. An empty or
  // too-short SQLSTATE counts against the record, and letters are compared without regard to case.
  const Case cases[] = {
      {TBackendKind::kSQLite, 13, "", kDb},      // SQLITE_FULL
      {TBackendKind::kSQLite, 8, "", kDb},       // SQLITE_READONLY
      {TBackendKind::kSQLite, 778, "", kDb},     // SQLITE_IOERR_WRITE (extended)
      {TBackendKind::kSQLite, 14, "", kDb},      // SQLITE_CANTOPEN
      {TBackendKind::kSQLite, 5, "", kDb},       // SQLITE_BUSY
      {TBackendKind::kSQLite, 6, "", kDb},       // SQLITE_LOCKED
      {TBackendKind::kSQLite, 9, "", kDb},       // SQLITE_INTERRUPT (the deadline)
      {TBackendKind::kSQLite, 19, "", kRec},     // SQLITE_CONSTRAINT
      {TBackendKind::kSQLite, 2067, "", kRec},   // SQLITE_CONSTRAINT_UNIQUE (extended)
      {TBackendKind::kSQLite, 18, "", kRec},     // SQLITE_TOOBIG
      {TBackendKind::kSQLite, 20, "", kRec},     // SQLITE_MISMATCH
      {TBackendKind::kSQLite, 1, "", kRec},      // SQLITE_ERROR: no such table, among others
      {TBackendKind::kSQLite, 13, "23505", kDb}, // the SQLSTATE means nothing to SQLite
      {TBackendKind::kPostgreSQL, 0, "42501", kDb},  // insufficient privilege
      {TBackendKind::kPostgreSQL, 0, "53100", kDb},  // disk full
      {TBackendKind::kPostgreSQL, 0, "53300", kDb},  // too many connections
      {TBackendKind::kPostgreSQL, 0, "25006", kDb},  // read-only transaction
      {TBackendKind::kPostgreSQL, 0, "08006", kDb},  // connection failure
      {TBackendKind::kPostgreSQL, 0, "57P01", kDb},  // administrator shutdown
      {TBackendKind::kPostgreSQL, 0, "57014", kDb},  // statement cancelled
      {TBackendKind::kPostgreSQL, 0, "58030", kDb},  // I/O error
      {TBackendKind::kPostgreSQL, 0, "40P01", kDb},  // deadlock
      {TBackendKind::kPostgreSQL, 0, "55P03", kDb},  // lock not available
      {TBackendKind::kPostgreSQL, 0, "XX001", kDb},  // data corrupted
      {TBackendKind::kPostgreSQL, 0, "xx000", kDb},  // case ignored
      {TBackendKind::kPostgreSQL, 0, "23505", kRec},  // unique violation
      {TBackendKind::kPostgreSQL, 0, "23514", kRec},  // check violation
      {TBackendKind::kPostgreSQL, 0, "22001", kRec},  // value too long
      {TBackendKind::kPostgreSQL, 0, "22P02", kRec},  // invalid text representation
      {TBackendKind::kPostgreSQL, 0, "22008", kRec},  // date-time out of range
      {TBackendKind::kPostgreSQL, 0, "54000", kRec},  // program limit (an index row too large)
      {TBackendKind::kPostgreSQL, 0, "42P01", kRec},  // undefined table
      {TBackendKind::kPostgreSQL, 0, "42601", kRec},  // syntax error
      {TBackendKind::kPostgreSQL, 13, "", kRec},      // no SQLSTATE
      {TBackendKind::kPostgreSQL, 0, "53", kRec},     // not a SQLSTATE
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyDatabaseFailure(c.backend, c.sqlite_result, c.sqlstate), c.expected)
        << (c.backend == TBackendKind::kSQLite ? "SQLite " : "PostgreSQL ") << c.sqlite_result << " "
        << c.sqlstate;
}

TEST(ConnectionString, ItemsAreFoundWithoutRegardToCase) {
  // Keys are matched without regard to case and with the spaces around them dropped. A
  // double-quoted value keeps its semicolons, a single-quoted one turns '' into ', and an empty
  // value is present but empty.
  const std::string s = "Provider=SQLite; data source = \"/a;b/c.db\" ;Port=5432;Empty=;Password='x''y'";
  EXPECT_EQ(ConnectionStringItem(s, "Data Source").value(), "/a;b/c.db");
  EXPECT_EQ(ConnectionStringItem(s, "PROVIDER").value(), "SQLite");
  EXPECT_EQ(ConnectionStringItem(s, "port").value(), "5432");
  EXPECT_EQ(ConnectionStringItem(s, "Empty").value(), "");
  EXPECT_EQ(ConnectionStringItem(s, "Password").value(), "x'y");
  // A missing key gives an empty optional, unlike an empty value.
  EXPECT_FALSE(ConnectionStringItem(s, "Host").has_value());
}

// The test server speaks no TLS: a mode that insists on it must fail, so
// each case shows whether the mode reached the client library.
TEST(PostgresSslMode, TheConnectionStringDecides) {
  // The server is shared across tests, and a fresh database gives each run its own base string.
  auto& server = testing::SharedPostgresServer();
  const std::string base = server.ConnectionString(server.CreateDatabase());
  // The key may be spelled SSLMode, SSL Mode or SslMode, and the value is matched without regard
  // to case, "VerifyCA" included; true means the server must accept the mode without TLS.
  const std::pair<const char*, bool> cases[] = {
      {"", true},          {"SSLMode=prefer;", true},     {"SSL Mode=Disable;", true},
      {"sslmode=allow;", true}, {"SSLMode=require;", false}, {"SslMode=Require;", false},
      {"SSLMode=verify-full;", false}, {"SSL Mode=VerifyCA;", false},
  };
  for (const auto& [item, connects] : cases) {
    if (connects) {
      EXPECT_NO_THROW(OpenSqlConnection(base + item, {})) << item;
    } else {
      try {
        OpenSqlConnection(base + item, {});
        ADD_FAILURE() << item << " connected without TLS";
      } catch (const TDatabaseError& error) {
        // A mode that requires TLS must fail with an error that mentions SSL.
        EXPECT_NE(std::string(error.what()).find("SSL"), std::string::npos) << item << ": " << error.what();
      }
    }
  }
  try {
    OpenSqlConnection(base + "SSLMode=mandatory;", {});
    ADD_FAILURE() << "an unknown mode was taken";
  } catch (const TDatabaseError& error) {
    // An unknown mode is refused with a message that lists the accepted modes.
    EXPECT_STREQ(error.what(),
                 "The SSL mode \"mandatory\" is not one of disable, allow, prefer, require, verify-ca, verify-full");
  }
}

TEST(Utf8Text, InvalidBytesAreLatin1AndCutsKeepCharacters) {
  // A byte that does not start valid UTF-8 is read as Latin-1 and becomes a two-byte character.
  EXPECT_EQ(ToValidUtf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(ToValidUtf8("ok \xC3\xA9 \xF0\x9F\x98\x80"), "ok \xC3\xA9 \xF0\x9F\x98\x80");
  // The three bytes of a surrogate are each converted on their own.
  EXPECT_EQ(ToValidUtf8("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xC2\x80");  // a surrogate is not UTF-8
  // CutToCharacters keeps whole characters: two characters of "a", a two-byte one and "z" keep
  // three bytes.
  EXPECT_EQ(CutToCharacters("a\xC3\xA9z", 2), "a\xC3\xA9");
  EXPECT_EQ(CutToCharacters("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  // A stray invalid byte counts as one character.
  EXPECT_EQ(CharacterCount("a\xC3\xA9\xFF"), 3u);
}

// Gives each test a fresh, opened database; the ASSERT in SetUp stops the test if opening fails.
class QueryTest : public testing::BackendTest {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TDatabaseParams>(FreshConnectionString(), "", "");
    ASSERT_TRUE(db_->OpenDatabase()) << db_->GetLastError();
  }
  std::unique_ptr<TDatabaseParams> db_;
};

TEST_P(QueryTest, ValuesRoundTripWithTheirTypes) {
  // Bytes with a NUL, 0xFF and CRLF check that a blob keeps every byte.
  const std::string bytes("123\0\xFF\r\n", 7);
  auto q = db_->NewQuery();
  q->SetSql("INSERT INTO TELVARPROPERTIESB (FldName,FldBlob) VALUES(:FldName,:FldBlob)");
  // Parameter names are matched without regard to case; a name the SQL does not contain makes the
  // setter return false.
  EXPECT_TRUE(q->SetText("fldname", "b1"));
  EXPECT_TRUE(q->SetBlob("FLDBLOB", bytes));
  EXPECT_FALSE(q->SetText("Missing", "x"));
  // ExecSql returns the number of rows it changed.
  EXPECT_EQ(q->ExecSql(), 1);
  // A blob of only digits must come back as a blob, as checked below.
  q->SetBlob("FldBlob", "123");
  q->SetText("FldName", "b2");
  q->ExecSql();

  // A leap day with milliseconds, so the date and the fraction of a second are both checked after
  // storage.
  const TDateTime when = EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 58, 700);
  q->SetSql("INSERT INTO TelvarMessages (MsgSequenceNumber, MsgTime, MsgEventText, MsgReviserName) "
            "VALUES (:n, :t, :text, :null)");
  q->SetInteger("n", 9999);
  q->SetDateTime("t", when);
  // Latin-1 input text is stored as UTF-8, as read back below.
  q->SetText("text", "caf\xE9");
  q->SetNull("null");
  q->ExecSql();

  auto r = db_->NewQuery(true);
  r->SetSql("SELECT FldName, FldBlob FROM TELVARPROPERTIESB ORDER BY FldName");
  r->Open();
  ASSERT_EQ(r->RecordCount(), 2u);
  EXPECT_EQ(r->Field("FldBlob").type, TSqlType::kBlob);
  EXPECT_EQ(r->Field("fldblob").AsString(), bytes);
  r->Next();
  EXPECT_EQ(r->Field("FldBlob").type, TSqlType::kBlob) << "a blob of digits must not become a number";
  EXPECT_EQ(r->Field("FldBlob").AsString(), "123");

  r->SetSql("SELECT * FROM TelvarMessages WHERE MsgTime > :t");
  // One second earlier, so the stored row matches MsgTime > :t.
  r->SetDateTime("t", when - 1.0 / kSecondsPerDay);
  r->Open();
  ASSERT_FALSE(r->Eof());
  EXPECT_EQ(r->Field("MsgSequenceNumber").AsInteger(), 9999);
  // The value comes back within half a millisecond.
  EXPECT_NEAR(r->Field("MsgTime").AsDateTime(), when, 0.5 / kMillisecondsPerDay);
  EXPECT_EQ(r->Field("MsgTime").AsString(), "2024-02-29 23:59:58.700");
  EXPECT_EQ(r->Field("MsgEventText").AsString(), "caf\xC3\xA9");
  EXPECT_TRUE(r->Field("MsgReviserName").IsNull());
  // An unknown column, an unknown name given to FieldIndex and an index out of range each throw.
  EXPECT_THROW(r->Field("NoSuchColumn"), TDatabaseError);
  // Field and FieldAt(FieldIndex) give the same field object, and the name is matched without
  // regard to case.
  EXPECT_EQ(&r->FieldAt(r->FieldIndex("msgeventtext")), &r->Field("MsgEventText"));
  EXPECT_THROW(r->FieldIndex("NoSuchColumn"), TDatabaseError);
  EXPECT_THROW(r->FieldAt(99), TDatabaseError);
  r->Next();
  EXPECT_TRUE(r->Eof());
  // Reading a field once Eof is reached throws.
  EXPECT_THROW(r->Field("MsgTime"), TDatabaseError);

  // A later instant sorts after on both backends (SQLite compares the text).
  r->SetDateTime("t", when);
  r->Open();
  EXPECT_TRUE(r->Eof());
}

TEST_P(QueryTest, ErrorsThrowAndTransactionsRollBack) {
  auto q = db_->NewQuery();
  q->SetSql("SELECT * FROM NoSuchTable");
  // Opening a query on a missing table throws TDatabaseError.
  EXPECT_THROW(q->Open(), TDatabaseError);
  q->SetSql("INSERT INTO TELVARPROPERTIESA (PropName,PropValue) VALUES(:n,:v)");
  q->SetText("n", "a");
  q->SetText("v", "1");
  q->ExecSql();
  EXPECT_THROW(q->ExecSql(), TDatabaseError) << "the unique index on PropName";

  TSqlConnection* c = db_->Connection();
  // The row inserted between Begin and Rollback is undone, leaving only "a".
  c->Begin();
  q->SetText("n", "b");
  q->ExecSql();
  c->Rollback();
  q->SetSql("SELECT PropName FROM TELVARPROPERTIESA");
  q->Open();
  EXPECT_EQ(q->RecordCount(), 1u);
  // The connection stays usable after the errors above.
  EXPECT_TRUE(db_->Connected());
}

TELVAR_BOTH_BACKENDS(QueryTest);

}  // namespace
}  // namespace telvar
