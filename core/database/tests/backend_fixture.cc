/*
 * Builds a new, empty database on each call for the backend the test is parameterized with: a
 * numbered file in the fixture's temporary folder for SQLite, or a new database on the shared
 * PostgreSQL server.
 */
#include "core/database/tests/backend_fixture.h"

#include "testing/postgres/postgres_server.h"

namespace telvar::testing {

std::string BackendTest::FreshConnectionString() {
  if (GetParam() == Backend::kSQLite)
    return "Provider=SQLite;Data Source=" + (dir_.path() / ("db" + std::to_string(++files_) + ".db")).string() + ";";
  auto& server = SharedPostgresServer();
  return server.ConnectionString(server.CreateDatabase());
}

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSQLite ? "SQLite" : "PostgreSQL";
}

}  // namespace telvar::testing
