#pragma once
// An installation in a temporary folder ($TELVAR_HOME) whose local socket is
// served by the engine's pipe server over a fake dispatch logic.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/pipe_server.h"
#include "engine/tests/fake_pipe_handler.h"
#include "testing/temp_dir.h"

namespace telvar::testing {

class ApiInstallation {
 public:
  // `machine_ini` is the content of machine.ini (nothing: no file).
  explicit ApiInstallation(std::optional<std::string> machine_ini =
                               std::string("[Software\\QARN\\qarnTelvar]\nVersion=5.0\n"));
  ~ApiInstallation();

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path socket() const { return home_.path() / "otvpipe"; }
  FakePipeHandler& handler() { return handler_; }
  void StartEngine();
  void StopEngine();

 private:
  TempDir home_;
  FakePipeHandler handler_;
  TDispatchList dispatch_list_;
  std::unique_ptr<TTelvarPipeServer> server_;
};

}  // namespace telvar::testing
