#pragma once
// "telvarconfig check": the configuration loaded as the engine loads it, and
// every problem the engine would meet with it, one line each, starting with
// the key (or blob) at fault.
//
// The drivers are loaded and initialised from their modules, and recipients,
// monitors and tags are registered with them as the engine does at start (the
// binder's own load texts, the drivers' own last errors), and each property
// document is offered to the driver's document check. No driver is started:
// no port is opened, nothing is sent. A configuration the engine runs with
// unchanged but that cannot work as meant (a reference to nothing, a document
// the driver ignores, a time the engine cuts) is a problem too.
//
// One thread; the store must be loaded.
#include <string>
#include <vector>

namespace telvar {

class TProperties;

std::vector<std::string> CheckConfiguration(TProperties& store);

}  // namespace telvar
