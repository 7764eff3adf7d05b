#pragma once
// What the dispatch logic needs from the rest of the engine, as small
// interfaces: the schedules, the message store, the event log and the
// watchdog, plus the clock, the machine hive and the two queue lists. The
// engine runtime fills them with the real parts; tests fill them with fakes.
//
// Threads: every call below is made with the dispatch list's lock held (the
// engine's main lock). An implementation must not take that lock itself, and
// must not block for long: the message store only hands its writes to the
// store's own thread.
#include <string_view>

#include "core/datetime.h"
#include "core/message.h"
#include "engine/shared_record.h"
#include "platform/clock.h"

namespace telvar {

class TIntakeJournal;

struct TClientQueueList;
class TOutgoingQueues;
class TProperties;

// "Is this recipient on now?" from the recipient schedules.
class TSchedulePort {
 public:
  virtual ~TSchedulePort() = default;
  // The answer for an unreadable schedule text is the implementation's (the
  // engine counts recipients as scheduled then).
  virtual bool IsRecipientScheduled(std::string_view recipient_id, TDateTime t) = 0;
};

// The recipient schedules of the configuration (an unreadable text counts
// every recipient as scheduled). The store must outlive the object.
class TPropertiesSchedules final : public TSchedulePort {
 public:
  explicit TPropertiesSchedules(TProperties& store) : store_(store) {}
  bool IsRecipientScheduled(std::string_view recipient_id, TDateTime t) override;

 private:
  TProperties& store_;
};

// The message store: writes are queued here and written later by the
// store's own thread, in the order queued. The records are shared (the same
// record may be shown to operators and written twice); the store keeps the
// pointer and copies nothing on the caller's thread.
class TMessageStorePort {
 public:
  virtual ~TMessageStorePort() = default;
  virtual void QueueAddMessage(const TSharedRecord& message) = 0;
  virtual void QueueUpdateMessage(const TSharedRecord& message) = 0;
  virtual void QueueHistoryRecord(const TSharedRecord& record) = 0;
};

// The copy of new errors and warnings in the system log.
class TEventLogPort {
 public:
  virtual ~TEventLogPort() = default;
  // `type` 1 error, 2 warning; failures are the implementation's to swallow.
  virtual void Write(std::string_view text, int type, int category) = 0;
};

// The local monitor's watchdog, as far as arriving messages feed it.
class TWatchdogPort {
 public:
  virtual ~TWatchdogPort() = default;
  // Whether a watch of that name exists (names compare without regard to case).
  virtual bool Watches(std::string_view name) = 0;
  // Marks the existing watch alive.
  virtual void Alive(std::string_view name) = 0;
  // A heartbeat: marks the watch alive, creating it with `timeout` (the
  // record's timeout field) when it does not exist yet.
  virtual void Heartbeat(std::string_view name, int timeout) = 0;
  // A heartbeat end: removes the watch `prefix` and every watch below it,
  // by whole origin segments (case ignored); an empty prefix removes none.
  virtual void RemoveWatches(std::string_view prefix) = 0;
};

// Keeps the last sequence number handed out, so numbering goes on after a
// restart (engine/sequence_numbers.h). Store must return quickly: it is
// called with the dispatch list locked, for every new message.
class TSequenceNumberPort {
 public:
  virtual ~TSequenceNumberPort() = default;
  virtual void Store(int number) = 0;
};

// Everything one dispatch view works with. All references must outlive the
// views made with it; the optional ports may be null.
struct TDispatchEnvironment {
  const platform::Clock& clock;
  TSchedulePort& schedules;
  TMessageStorePort& store;
  TOutgoingQueues& outgoing;       // the drivers' queues and the delivered queue
  TClientQueueList& client_queues;  // the operator queues
  // Told every new sequence number; null keeps the number in memory only.
  TSequenceNumberPort* sequence_numbers = nullptr;
  TEventLogPort* event_log = nullptr;  // written only with copy_to_event_log
  TWatchdogPort* watchdog = nullptr;
  bool copy_to_event_log = false;      // LocalMonitorCopyToEventLogCheck
  // Every record taken in from outside is written here first
  // (engine/intake/journaled_post.h); null: no journal.
  TIntakeJournal* intake_journal = nullptr;
};

}  // namespace telvar
