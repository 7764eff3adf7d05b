#pragma once
// Registering a configured monitor and its tags with the monitor's driver, in
// the engine's order: the monitor (numbered by its ID; monitors without a
// positive number are not registered), then every tag of its sub-tree under
// the path "L<monitor number>/" + the code path of the tag's level after its
// first "/". The dispatcher does this while it builds the dispatch tree;
// configuration checks do the same to hear which registrations a driver refuses.
//
// Dispatcher thread (or a tool's only thread), before the driver's thread runs.
#include <functional>
#include <string>

namespace telvar {

class TLevel;
class TQXDRVDLL;

// Told the ID of each monitor or tag the driver refused (false from
// _QxDrv_AddMonitor / _QxDrv_AddMonitorTag); the driver's reason is its last
// error text.
using TRegistrationRefused = std::function<void(const std::string& object_id)>;

void RegisterMonitorWithDriver(TQXDRVDLL& binder, const TLevel& monitor, const TRegistrationRefused& refused = {});

}  // namespace telvar
