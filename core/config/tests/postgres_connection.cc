/*
 * Creates a fresh database on the shared PostgreSQL test server and returns the connection string
 * for it.
 */
#include "core/config/tests/config_fixture.h"
#include "testing/postgres/postgres_server.h"

namespace telvar::testing {

std::string PostgresConnectionString() {
  PostgresServer& server = SharedPostgresServer();
  return server.ConnectionString(server.CreateDatabase());
}

}  // namespace telvar::testing
