// telvarengine: the engine process. It reads no command line ("/RUNASSERVICE"
// from the service wrapper changes nothing) and runs until SIGTERM or SIGINT.
#include "engine/engine_process.h"
#include "platform/quit_signals.h"

int main() {
  // Block the quit signals before any thread starts, so only the main loop takes them.
  telvar::platform::QuitSignals signals;
  return telvar::RunEngine(signals);
}
