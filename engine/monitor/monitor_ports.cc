/*
 * Schedule lookups for the guards, each forwarded unchanged to the property store with the same
 * subject and time.
 */
#include "engine/monitor/monitor_ports.h"

#include "core/config/properties.h"

namespace telvar {

bool TPropertiesMonitorSchedules::IsMonitorScheduled(std::string_view monitor_code, TDateTime t) {
  return store_.IsMonitorScheduled(monitor_code, t);
}

bool TPropertiesMonitorSchedules::IsProcessScheduled(std::string_view process_name, TDateTime t) {
  return store_.IsProcessScheduled(process_name, t);
}

}  // namespace telvar
