/*
 * Gives each test a throwaway installation: it writes machine.ini into the temporary home when
 * content is given, points TELVAR_HOME at that home, and runs the pipe server on its socket until
 * StopEngine or destruction.
 */
#include "api/tests/api_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace telvar::testing {

ApiInstallation::ApiInstallation(std::optional<std::string> machine_ini) {
  if (machine_ini) std::ofstream(home_.path() / "machine.ini") << *machine_ini;
  // The library finds its installation through $TELVAR_HOME.
  ::setenv("TELVAR_HOME", home_.path().c_str(), 1);
  StartEngine();
}

ApiInstallation::~ApiInstallation() {
  StopEngine();
  ::unsetenv("TELVAR_HOME");
}

void ApiInstallation::StartEngine() {
  PipeServerSettings settings;
  settings.path = socket();
  // The server keeps a pointer to handler_, which is declared before server_ and so outlives it.
  server_ = std::make_unique<TTelvarPipeServer>(dispatch_list_, &handler_, settings);
  server_->Resume();
  EXPECT_TRUE(server_->WaitUntilListening(std::chrono::seconds(10))) << server_->LastError();
}

void ApiInstallation::StopEngine() { server_.reset(); }

}  // namespace telvar::testing
