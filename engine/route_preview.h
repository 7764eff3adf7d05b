#pragma once
// Who would be paged for a message, and when: the engine's own placing and
// escalation (TDispatchedMessages: PlaceMessage, SelectNextRecipient and the
// dispatch step that calls them) run on a clock of the preview's own, with
// no answer ever coming, until nobody is left to try. Tools answer "who is
// paged for this alarm at that time" with it, without an engine and without
// a second copy of the dispatch rules.
//
// Contract:
// - The preview loads its own dispatch tree from `store` as the engine does
//   (LoadDispatchTree), binds the recipients to their drivers by ID, and
//   asks the store's recipient schedules. The recipients' run-time fields
//   (open count, driver) are the preview's while it runs: read the lists
//   for the preview alone.
// - Single-threaded; nothing is written anywhere, nothing is sent.
#include <cstddef>
#include <string>
#include <vector>

#include "core/config/properties.h"
#include "core/message.h"

namespace telvar {

// A level as the engine dispatches at it (inherited values resolved).
struct TRouteLevel {
  std::string id;          // "" for the root, "L1/L2", "LM/L1"
  std::string name_path;   // names from the monitor down
  std::string code_path;
  int delay_time = 0;      // seconds
  int response_time = 0;   // seconds
  int start_hour = 0;      // dispatch hours
  int end_hour = 24;
  int retries = 0;
  bool fall_back = true;
};

// One copy the engine would send.
struct TRouteSend {
  TDateTime time = 0;
  std::string recipient_id;
  std::string recipient_name;
  std::string level_id;    // the level whose list holds the level recipient
  int send_order = 0;
  int repeat = 0;          // 0 for the first send to that recipient, then 1, 2, ...
  bool scheduled = false;  // the recipient's schedule has it on at `time`
  bool has_driver = true;  // false: the engine takes the turn, but nothing goes out
  bool shares_send_order = false;  // another recipient of the level has the same send order
};

struct TRoutePreview {
  // False when the message passed this engine's monitor twice (a loop): the
  // engine drops it unsent.
  bool placed = false;
  TRouteLevel level;               // where the engine places it
  std::string dispatch_name;       // the origin name it gets there
  TDateTime first_action = 0;      // after the delay, within the dispatch hours
  std::vector<TRouteSend> sends;   // in the engine's order
  // Nobody is left to try: the engine marks the message dispatched (status 5).
  bool exhausted = false;
  TDateTime exhausted_at = 0;
  bool cut = false;  // more sends would follow than the preview was allowed
};

// `message`: the new record as a driver or client would post it (origincode,
// type, category; its eventtime is when it happened). The preview's clock
// starts at `at`.
TRoutePreview PreviewRoute(TProperties& store, const TDriverList& drivers, TRecipientList& recipients,
                           const TTelvarMessage& message, TDateTime at, std::size_t max_sends = 200);

}  // namespace telvar
