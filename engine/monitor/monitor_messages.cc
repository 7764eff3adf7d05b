/*
 * Builds the local monitor's alarm and all-clear records from a record constructed with the clock.
 */
#include "engine/monitor/monitor_messages.h"

namespace telvar {

TTelvarMessage MonitorAlarm(const platform::Clock& clock, std::string origin_code, int tag, int type,
                            std::string text) {
  TTelvarMessage record(clock);
  record.origincode = std::move(origin_code);
  record.tagnumber = tag;
  record.type = type;
  record.category = kCategorySupport;
  record.eventtext = std::move(text);
  return record;
}

TTelvarMessage MonitorAllClear(const platform::Clock& clock, std::string origin_code, int tag) {
  TTelvarMessage record(clock);
  record.origincode = std::move(origin_code);
  record.tagnumber = tag;
  // Status is the sum of the notification and solved constants; unlike in an alarm, type and
  // category are not set.
  record.status = kStatusNotification + kKindSolved;
  return record;
}

}  // namespace telvar
