// telvarservice: runs the engine as the systemd service "qarnTelvar".
//
//   telvarservice -install   writes and enables the unit
//   telvarservice -remove    stops, disables and deletes it
//   telvarservice            the service itself (started by systemd)
#include <iostream>

#include "platform/clock.h"
#include "platform/home.h"
#include "service/command_line.h"
#include "service/installer.h"
#include "service/service_runner.h"

int main(int argc, char** argv) {
  using namespace telvar::service;
  switch (ParseCommand(argc, argv)) {
    case Command::kInstall:
      return Install(InstallerSetupFromEnvironment(), std::cout);
    case Command::kRemove:
      return Remove(InstallerSetupFromEnvironment(), std::cout);
    case Command::kRunService:
      break;
  }
  // Blocks the control signals before anything else could start a thread.
  SignalControls controls;
  NotifyStatusChannel status;
  ServiceSetup setup;
  // The engine sits beside the wrapper; the folder comes from the kernel's
  // record of our own file, not from argv[0], which a caller chooses.
  setup.engine_folder = telvar::platform::ProgramFolder().string();
  setup.clock = &telvar::platform::SystemClock();
  setup.status = &status;
  return RunServicePath(setup, controls, controls.error(), std::cout);
}
