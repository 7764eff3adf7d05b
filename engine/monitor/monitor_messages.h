#pragma once
// The records the local monitor raises: alarms and their all-clears. Every
// one keeps the record's origin name "Local Monitor".
#include <string>
#include <string_view>

#include "core/message.h"
#include "platform/clock.h"

namespace telvar {

// An alarm of `type` with tag `tag` and `text` under `origin_code`.
TTelvarMessage MonitorAlarm(const platform::Clock& clock, std::string origin_code, int tag, int type,
                            std::string text);
// The all-clear of that alarm: same origin and tag, status 18 (solved), the
// record's default type and category.
TTelvarMessage MonitorAllClear(const platform::Clock& clock, std::string origin_code, int tag);

}  // namespace telvar
