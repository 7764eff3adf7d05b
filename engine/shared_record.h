#pragma once
// TSharedRecord: a record as it moves between the engine's lists (driver
// queues, the delivered queue, operator queues, the store's hand-over).
//
// A record is immutable once it is queued: every list that holds it shares
// the one object, and a change is a new record. So a record shown to every
// operator, queued for a driver, handed back as delivered and written to the
// history is copied once, when it is made, whatever the number of lists and
// threads it passes. What a thread changes while it works on a record (a
// driver's next attempt and retry count) is kept beside the pointer, never in
// the shared object.
#include <memory>

#include "core/message.h"

namespace telvar {

using TSharedRecord = std::shared_ptr<const TCommunicationMessage>;

// A new shared record copied from `record` (every message field; pipepid and
// pipeaction 0; driver ID 0, no log on delivery), next attempt `now`.
inline TSharedRecord ShareRecord(const TTelvarMessage& record, TDateTime now) {
  auto shared = std::make_shared<TCommunicationMessage>(now);
  CopyMessage(record, *shared);
  return shared;
}

// As above, keeping the driver ID and the log-on-delivery flag; not handled,
// no retries, next attempt `now`.
inline TSharedRecord ShareRecord(const TCommunicationMessage& record, TDateTime now) {
  auto shared = std::make_shared<TCommunicationMessage>(now);
  CopyMessage(record, *shared);
  return shared;
}

}  // namespace telvar
