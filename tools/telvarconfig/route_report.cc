/*
 * Builds the text of "telvarconfig route" from the alarm, the time asked about and the engine's
 * route preview. It writes a header line, then either one "dropped" line or the level, its timing,
 * the first action and one line per page, then at most one closing line. TypeWord and CategoryWord
 * turn numbers into words, and unknown values fall back to the number itself.
 */
#include "tools/telvarconfig/route_report.h"

#include <cstdio>

namespace telvar {
namespace {

std::string TypeWord(int type) {
  switch (type) {
    case kTypeError: return "error";
    case kTypeWarning: return "warning";
    case kTypeHint: return "hint";
    // An unknown type is shown as, for example, "type 7".
    default: return "type " + std::to_string(type);
  }
}

std::string CategoryWord(int category) {
  switch (category) {
    case 1: return "operator";
    case 2: return "support";
    case 3: return "R&D";
    case 4: return "manager";
    default: return std::to_string(category);
  }
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string FormatRouteReport(const TTelvarMessage& message, TDateTime at, const TRoutePreview& preview) {
  std::string out;
  out += TypeWord(message.type) + " " + Quoted(message.origincode) + ", category " + CategoryWord(message.category) +
         ", at " + FormatIso(at) + "\n";
  // An unplaced alarm gets only the header and this line.
  if (!preview.placed) {
    out += "dropped: the origin passes this engine's monitor twice (a loop between engines)\n";
    return out;
  }
  const TRouteLevel& level = preview.level;
  // An empty level id stands for the root.
  out += "level: " + (level.id.empty() ? std::string("(root)") : level.id) + " " + Quoted(level.name_path) +
         ", code " + level.code_path + "\n";
  out += "dispatch name: " + preview.dispatch_name + "\n";
  out += "delay " + std::to_string(level.delay_time) + " s, dispatch hours " + std::to_string(level.start_hour) +
         " to " + std::to_string(level.end_hour) + ", response time " + std::to_string(level.response_time) +
         " s, retries " + std::to_string(level.retries) + ", " +
         (level.fall_back ? "falls back to the level above" : "no fall-back") + "\n";
  out += "first action: " + FormatIso(preview.first_action) + "\n";
  if (preview.sends.empty()) {
    out += "pages: nobody\n";
  } else {
    out += "pages, in the engine's order, if nobody answers:\n";
    bool ties = false;
    for (const TRouteSend& send : preview.sends) {
      char order[32];
      // A buffer of 32 characters holds any int in decimal.
      std::snprintf(order, sizeof order, "%d", send.send_order);
      // E.g. "  2025-03-04 10:05:00  R1 \"Duty phone\"  send order 0  at L1/L1  not scheduled".
      out += "  " + FormatIso(send.time) + "  " + send.recipient_id + " " + Quoted(send.recipient_name) +
             "  send order " + order + (send.shares_send_order ? "*" : "") + "  at " + send.level_id + "  " +
             (send.scheduled ? "scheduled" : "not scheduled") + (send.repeat > 0 ? "  repeat " + std::to_string(send.repeat) : "") +
             (send.has_driver ? "" : "  (no driver: nothing is sent)") + "\n";
      // The footnote is printed once, after the pages, if any page was marked with "*".
      ties = ties || send.shares_send_order;
    }
    if (ties) {
      out += "  * recipients of equal send order go by their open alarms, then in a random order\n";
    }
  }
  // The branches are exclusive: a cut preview is reported before the hint and exhausted cases.
  if (preview.cut) {
    out += "more pages follow\n";
  } else if (message.type == kTypeHint) {
    out += "a hint goes once to the recipients of its level that want hints and are scheduled\n";
  } else if (preview.exhausted) {
    out += "nobody left to try from " + FormatIso(preview.exhausted_at) + ": the alarm stays open, dispatched\n";
  }
  return out;
}

}  // namespace telvar
