#pragma once
// A real PostgreSQL 15 server for tests. It is created with initdb in a
// temporary folder, listens on 127.0.0.1 on a free port (and on a socket in
// that folder), trusts local connections of the superuser "telvar", and is
// stopped by its pid when the object goes. When the test runs as root the
// server runs as the user "postgres" (initdb and postgres refuse root) and
// the data folder belongs to that user.
//
// One server per test program (SharedPostgresServer), a fresh database per
// test (CreateDatabase). Not thread-safe; used from the test's main thread.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace telvar::testing {

class PostgresServer {
 public:
  // Runs initdb and starts the server; throws std::runtime_error with the
  // server's log when it does not come up within 60 s.
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  // A new empty database; its name.
  std::string CreateDatabase();
  // "Provider=PostgreSQL;Host=127.0.0.1;Port=...;Database=<database>;User Id=telvar;"
  std::string ConnectionString(const std::string& database) const;

  // Freezes and thaws the server and all its backends (SIGSTOP / SIGCONT to
  // the server and each of its child processes, by pid): a server that stops
  // answering without closing its sockets.
  void Pause();
  void Resume();
  // Fast shutdown and start again on the same port and data.
  void Stop();
  void Start();
  bool Running() const { return pid_ > 0; }

 private:
  void StartLocked();
  void WaitUntilReady();
  std::string Log() const;

  TempDir dir_;
  std::filesystem::path data_;
  std::filesystem::path log_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool paused_ = false;
  std::vector<pid_t> stopped_;  // children of the server stopped by Pause
  int database_counter_ = 0;
};

// The server of this test program, started on first use and stopped at exit.
PostgresServer& SharedPostgresServer();

}  // namespace telvar::testing
