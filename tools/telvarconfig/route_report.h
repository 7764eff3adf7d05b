#pragma once
// "telvarconfig route": the text that answers "who is paged for this alarm at
// that time" from the engine's own preview of the dispatch (engine/route_preview.h).
#include <string>

#include "core/message.h"
#include "engine/route_preview.h"

namespace telvar {

// `message` is the alarm as posted (origin code, type, category), `at` the
// time asked about. One line per fact, the pages in the engine's order.
std::string FormatRouteReport(const TTelvarMessage& message, TDateTime at, const TRoutePreview& preview);

}  // namespace telvar
