#pragma once
// The elements of the engine's shared lists: the nodes of the dispatch tree
// (element 0 of the dispatch list and everything below it), the messages
// under dispatch, and the operator queues (the drivers' queues are in
// engine/outgoing_queues.h).
//
// Ownership and threads: the tree and the messages belong to the dispatch
// list and are touched only with its lock held. A dispatch record points at a
// level recipient of the tree; the tree lives as long as the engine, so the
// pointer stays valid while the message exists. A queue's list of records is
// guarded by the queue's own lock; the records themselves are immutable.
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/level.h"
#include "core/message.h"
#include "core/thread_annotations.h"
#include "engine/shared_record.h"

namespace telvar {

class TDriverList;
class TProperties;
class TRecipientList;

namespace platform {
class SettingsHive;
}

// A node of the dispatch tree: a level that knows its monitor.
class TDispatchItem : public TLevel {
 public:
  TDispatchItem(TLevel* parent, std::string id);

  // Children of a dispatch item are dispatch items.
  TLevel* AddChild(std::string_view id, TProperties& store, bool follow_links) override;

  // The number in the monitor's code (L3 gives 3, "LM" gives 0), inherited
  // below the monitor; 0 for the root.
  int MonitorNumber() const;
  // The name for depth 2 or less; below, the parent's path, "/" and the name.
  std::string NamePath() const;
  TDispatchItem* ParentItem() const { return static_cast<TDispatchItem*>(Parent()); }
};

// The root of the dispatch tree: the engine itself.
class TDispatchRootItem : public TDispatchItem {
 public:
  // Reads "LastSequenceNumber" from the machine hive of the installation home.
  TDispatchRootItem();
  // Reads it from `machine_hive` (null or missing value: 0).
  explicit TDispatchRootItem(const platform::SettingsHive* machine_hive);

  // The number handed out last, 0 to 9999.
  int last_sequence_number = 0;
  // Whether the alarm that the dispatch list is full is open.
  bool list_full_alarm_raised = false;
  // Draws the tie-break between level recipients of equal send order and
  // open count. Seeded with the time in seconds at creation; tests reseed it.
  std::mt19937 random;
  // The local monitor, once the tree is loaded.
  TDispatchItem* local_monitor = nullptr;

  // Adds the local monitor "LM" with its levels loaded from the store and
  // remembers it. Its place in the child list carries no meaning: lookups go
  // by code.
  TDispatchItem* LoadLocalMonitor(TProperties& store);
};

// Loads the dispatch tree below `root` from the configuration: the configured
// monitors and levels (links followed), then the local monitor "LM" with its
// levels; the root's code becomes "DD" and its name the engine's name. Then
// binds it: each monitor gets the driver its DrvID names (inherited below),
// and each level recipient its recipient; level recipients whose recipient
// is not configured are dropped. Registering monitors and tags with their
// drivers is the caller's job. The dispatch list must be locked.
void LoadDispatchTree(TDispatchRootItem& root, TProperties& store, const TDriverList& drivers,
                      const TRecipientList& recipients);

// State flags of a message under dispatch.
inline constexpr int kDispatchNew = 0x01;            // not yet placed
inline constexpr int kDispatchActive = 0x02;         // placed and recorded
inline constexpr int kDispatchNotifyPending = 0x04;  // recipients are to be told of a notification
inline constexpr int kDispatchReplyPending = 0x08;   // an accepted reply is to be applied
inline constexpr int kDispatchUpdatePending = 0x10;  // operators are to see a new text

// One recipient a message was sent to. Holds one of the recipient's open
// count from its creation until the message is solved or cancelled.
struct TDispatchRecord {
  TLevelRecipient* level_recipient = nullptr;  // with its resolved recipient
  TDateTime latest_send = 0;
  int sends = 0;               // sends after the first
  bool holds_count = true;     // the recipient's open count still includes this message
};

// A message under dispatch.
class TDispatchMessage : public TTelvarMessage {
 public:
  explicit TDispatchMessage(TDateTime now);
  TDispatchMessage(const TTelvarMessage& record, TDateTime now);
  virtual ~TDispatchMessage() = default;

  // The record of that recipient number, or null.
  TDispatchRecord* FindRecord(int recipient_number);
  TDispatchRecord* FindRecord(const TRecipient* recipient);
  // Creates the record of a level recipient (its recipient resolved) sent
  // to at `now`; the recipient's open count grows by one.
  TDispatchRecord& AddRecord(TLevelRecipient& level_recipient, TDateTime now);

  int reply_kind = 0;  // status kind of the latest accepted reply
  int state = kDispatchNew;
  TDateTime next_action_time = 0;
  bool candidate_seen = false;
  std::vector<TDispatchRecord> dispatch_records;
  TDispatchItem* level = nullptr;  // where the message was placed
  int failed_steps = 0;            // steps in a row that threw
};

// A queue of shared records between threads (engine/shared_record.h): it
// holds the records, never a copy of its own. Reach it only through a
// TOutQueue (engine/out_queue.h).
struct TMessageQueue {
  TMutex lock;
  std::deque<TSharedRecord> records GUARDED_BY(lock);
  // Whether a hint or a solved or cancelled record may be in the queue (set
  // when one is added, cleared by a trim that found every such record): the
  // master queue's trim does not walk a queue that holds none.
  bool may_hold_closed GUARDED_BY(lock) = false;
};

// One operator client (a display program) and its queue.
class TUIQueuesItem {
 public:
  int process_number = 0;    // the client's pipepid; 0 for the master queue
  TDateTime last_access = 0;  // last fetch, or creation
  TMessageQueue queue;
};

}  // namespace telvar
