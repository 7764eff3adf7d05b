#pragma once
// TDispatchedMessages: the lock guard through which every thread reaches the
// dispatch list (the engine's main lock), and the dispatch logic itself:
// posting (numbering, matching, updates, notifications, replies), placing a
// message in the dispatch tree, and the per-cycle state machine that sends
// copies to recipients level by level with response times, retries and
// fall-back to parent levels.
//
// Threads and locks: a view is used by one thread. Lock takes the dispatch
// list's lock once and keeps it until Unlock or destruction. Post locks by
// itself unless the view holds the lock; every other operation needs the
// lock held. While holding it the logic takes the outgoing queues' lock and
// the client queue list's lock (with each client queue's lock inside that),
// never the other way round. Records leave the list as shared, immutable
// snapshots (engine/shared_record.h): one per step, whatever the number of
// lists that take it.
//
// For clang's analysis the view is a scoped capability made unlocked: after
// Lock the dispatch list's lock counts as held until Unlock or the end of the
// scope, so the caller's own uses of the list are checked. Inside, the
// operations that need the lock state it (ListLocked) rather than prove it:
// the analysis cannot follow a lock kept in a flag.
//
// Times are date-times (days); level times are seconds, hours whole hours.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/dispatch_ports.h"
#include "engine/dispatch_types.h"
#include "engine/shared_lists.h"

namespace telvar {

// A message whose dispatch step throws this many times in a row is set aside:
// it leaves the dispatch list with an event-log entry, so one bad record
// cannot fail every cycle for ever. Its row stays in the database.
inline constexpr int kMaxFailedSteps = 10;

// Sequence numbers run 1 to 9999 and start again at 1.
inline constexpr int kMaxSequenceNumber = 9999;
// The local monitor's alarm while new messages are refused for want of a
// free sequence number (tag 1), and its all-clear once one is taken again.
inline constexpr std::string_view kDispatchListFullOrigin = "LM/DispatchListMonitor";
inline constexpr std::string_view kDispatchListFullText =
    "The dispatch list is full: every sequence number is held by an open message; new messages are refused";

class SCOPED_CAPABILITY TDispatchedMessages {
 public:
  TDispatchedMessages(TDispatchList& list, const TDispatchEnvironment& environment) EXCLUDES(list.lock);
  ~TDispatchedMessages() RELEASE() { Unlock(); }
  TDispatchedMessages(const TDispatchedMessages&) = delete;
  TDispatchedMessages& operator=(const TDispatchedMessages&) = delete;

  void Lock() ACQUIRE();
  void Unlock() RELEASE();
  bool IsLocked() const { return locked_; }

  // The entry of every incoming record. A new message (status 0, no match)
  // is numbered (heartbeats excepted; the number is written into `record`)
  // and appended; a record that matches a message under dispatch updates,
  // notifies or replies to it. False, with the record dropped, while the
  // dispatch tree has no monitors (the engine is not initialised), and for a
  // new message when no sequence number is free: a number is never handed
  // out twice, or replies would reach the wrong message. The last free
  // number is kept for the local monitor's alarm that says so
  // (kDispatchListFullOrigin), raised once; the first new message taken in
  // after that clears it.
  bool Post(TTelvarMessage& record);
  // Post of a record replayed from the intake journal at start: a new
  // message takes `number` (the one it was given before) when no message
  // holds it, otherwise the next free one.
  bool PostRecovered(TTelvarMessage& record, int number);

  // The message a record refers to: by sequence number when it has one,
  // otherwise the first with the same tag number and origin code (case
  // ignored); null when both numbers are negative or nothing matches.
  TDispatchMessage* FindMessage(const TTelvarMessage& record);
  // Null for negative numbers.
  TDispatchMessage* FindBySequence(int sequence_number);
  // The deepest node whose codes match the origin code's segments from the
  // root down (the root when the first segment names no monitor).
  TDispatchItem* FindLevel(std::string_view origin_code);
  // Frees every message (last first), then the tree.
  void FreeAll();

  // One step of the message's state machine; true when the caller is to
  // remove and free it.
  bool ProcessMessage(TDispatchMessage& message);
  // Finds the level, the dispatch name and the first action time; false when
  // the message has passed this engine's monitor twice (a loop).
  bool PlaceMessage(TDispatchMessage& message);
  // The next level recipient to send to, creating or advancing its dispatch
  // record; null when nobody is due now.
  TLevelRecipient* SelectNextRecipient(TDispatchMessage& message);
  // Queues a record for the recipient's driver (nothing without a driver).
  void SendToRecipient(const TLevelRecipient& level_recipient, int status, const TDispatchMessage& message);
  // The next number, 1 to 9999, written to the machine hive. A number still
  // held by a message under dispatch is passed over. Nothing when no more
  // than `keep_free` numbers are free.
  std::optional<int> NextSequenceNumber(int keep_free = 0);

  TDispatchRootItem* Root() const {
    ListLocked();
    return list_.root.get();
  }

 private:
  void ApplyNotification(TDispatchMessage& message, const TTelvarMessage& record);
  void ApplyReply(TDispatchMessage& message, const TTelvarMessage& record);
  // The alarm that no sequence number is free, raised once, and its all-clear.
  void RaiseListFull();
  void ClearListFull();
  void FeedWatchdog(const TDispatchMessage& message);
  void SortLevelRecipients(TDispatchItem& level);
  void NotifyRecipients(TDispatchMessage& message);
  void ApplyPendingReply(TDispatchMessage& message);
  bool Dispatch(TDispatchMessage& message, TDateTime now);
  TLevelRecipient* CheckLevel(TDispatchMessage& message, TDispatchItem& level, bool scheduled, bool zero_order_only,
                              int repeat, TDateTime now);
  // A shared copy of the record as it is now, for the lists that show or
  // store it; the message itself goes on changing.
  TSharedRecord Snapshot(const TTelvarMessage& record) const;
  void ShowToOperators(const TSharedRecord& record);
  TDateTime Now() const;
  // Every operation but Post is called with the lock held (through Lock, or
  // by a caller that holds the list's lock itself); Post takes it when needed.
  void ListLocked() const ASSERT_CAPABILITY(list_.lock) {}

  TDispatchList& list_;
  const TDispatchEnvironment& environment_;
  bool locked_ = false;
  int recovered_number_ = -1;  // PostRecovered's, for the Post it makes
};

// Step 3 of the dispatcher's cycle: every message under dispatch, from the
// last to the first, gets one ProcessMessage, each with the dispatch list
// locked afresh; between two messages the processor is yielded when a
// thread waits to lock the list through a view, so posts come in between.
// Messages it answers "remove" for are removed and freed. An exception skips
// the message.
// With `first` above 0 only the messages from that index on are visited:
// the dispatcher uses it to take in new posts at once without walking every
// open message (posts only append, and only passes remove). Returns the
// number of messages in the list when the pass ended. A full pass (first 0)
// counts the messages it leaves in the list by type into `open_by_type`
// (index = type; may be null), at no cost of locking.
std::size_t RunDispatchPass(TDispatchList& list, const TDispatchEnvironment& environment, std::size_t first = 0,
                            std::array<std::int64_t, 5>* open_by_type = nullptr);

// The dispatch hours of a level as a test on a time of day: S < E is the
// window S..E; S >= E a window over midnight (T >= S or T <= E).
bool WithinDispatchHours(const TLevel& level, TDateTime t);
// The time moved into the level's dispatch hours: unchanged inside them,
// otherwise the next start of the window (same day, or the next day when
// the time lies after the end of a window that does not cross midnight).
TDateTime IntoDispatchHours(const TLevel& level, TDateTime t);

// The segments of an origin code: upper-cased, split at "/"; a segment that
// begins with a double quote runs to the next double quote followed by "/" or
// the end and loses its quotes; unquoted segments are trimmed.
std::vector<std::string> SplitOriginCode(std::string_view origin_code);

}  // namespace telvar
