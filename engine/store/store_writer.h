#pragma once
// TStoreWriter: the message store's own thread. The dispatcher hands records
// over (Queue...) and goes on at once; this thread moves them into the
// store's pending list, in the order they were handed over, and flushes
// every kPassInterval with all the store's rules (order, transactions,
// back-off; see message_database.h). A database that hangs or fails holds
// only this thread: no wait on the database ever reaches the dispatcher.
//
// Threads: Queue... from any thread (the dispatcher, with the dispatch
// list's lock held: the hand-over lock is a leaf, held for an append or a
// swap only). Start and Stop from the owning thread. From Start until Stop
// returns, the store belongs to this thread; before Start the owner may use
// it (start-up reads), after Stop again.
//
// Stop hands the thread whatever was handed over and lets it write what it
// can before it ends: passes run while they make progress, for at most the
// store's deadline; records the database cannot take then (an outage, a
// record in back-off) are dropped with the store, as they always were when
// the engine stopped (the intake journal still has what came from outside).
//
// Marks (QueueMark): a mark handed over after some records is settled once
// every record handed over before it is written or given up; the settled
// observer then hears the mark's position (the intake journal's, so it can
// drop what the database holds). Marks settle in order, each at most once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/thread_annotations.h"
#include "engine/shared_record.h"
#include "engine/store/message_database.h"
#include "platform/clock.h"

namespace telvar {

class TStoreWriter {
 public:
  // Between two passes: what a pass writes in one transaction gathers here,
  // rather than costing a commit per record.
  static constexpr std::chrono::milliseconds kPassInterval{100};

  // Called on the store thread after each pass, with the store and the number
  // of records handed over and not yet taken (for the engine's figures).
  using PassObserver = std::function<void(const TMessageDatabase& store, std::size_t handed_over)>;
  // Called on the store thread with the text of an exception a pass threw.
  using ErrorReporter = std::function<void(std::string_view reason)>;

  // Called on the store thread with the position of the latest mark settled.
  using SettledObserver = std::function<void(std::uint64_t position)>;

  // The store and the clock must outlive the writer.
  TStoreWriter(TMessageDatabase& store, const platform::Clock& clock, PassObserver after_pass = {},
               ErrorReporter report = {});
  ~TStoreWriter();  // Stop()
  TStoreWriter(const TStoreWriter&) = delete;
  TStoreWriter& operator=(const TStoreWriter&) = delete;

  // Hands the shared record over; the store's entry (0 attempts, next
  // attempt = the time handed over, as the store's own Queue...) is made on
  // the store thread, so the caller copies nothing.
  void QueueAddMessage(TSharedRecord message) EXCLUDES(mutex_);
  void QueueUpdateMessage(TSharedRecord message) EXCLUDES(mutex_);
  void QueueHistoryRecord(TSharedRecord record) EXCLUDES(mutex_);
  // As above with a shared copy of a plain record.
  void QueueAddMessage(const TTelvarMessage& message) EXCLUDES(mutex_);
  void QueueUpdateMessage(const TTelvarMessage& message) EXCLUDES(mutex_);
  void QueueHistoryRecord(const TTelvarMessage& record) EXCLUDES(mutex_);

  // A mark behind everything handed over so far (see above).
  void QueueMark(std::uint64_t position) EXCLUDES(mutex_);
  // Before Start only.
  void SetSettledObserver(SettledObserver observer) { settled_ = std::move(observer); }

  // Starts the thread; nothing once it has been started.
  void Start();
  // Drains (see above) and joins. Nothing when not running.
  void Stop() EXCLUDES(mutex_);
  bool Started() const { return thread_.joinable(); }
  // Records handed over and not yet taken by the thread.
  std::size_t HandedOver() const EXCLUDES(mutex_);

 private:
  void Queue(TSharedRecord message, TStoreOperation operation) EXCLUDES(mutex_);
  void Run() EXCLUDES(mutex_);
  // Moves what was handed over to the store's pending list; true when Stop asked to end.
  bool TakeHandedOver() EXCLUDES(mutex_);
  void Pass();
  void Drain();
  void AfterPass();
  // Reports the marks whose records are all written or given up.
  void SettleMarks() EXCLUDES(mutex_);

  TMessageDatabase& store_;
  const platform::Clock& clock_;
  const PassObserver after_pass_;
  const ErrorReporter report_;
  SettledObserver settled_;

  mutable TMutex mutex_;
  TCondition wake_;  // Stop
  struct THandedOver {
    TSharedRecord record;
    TStoreOperation operation;
    TDateTime queued;
    std::uint64_t serial;  // TDatabaseMessage::serial
  };
  std::vector<THandedOver> handed_over_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  // Records are numbered as they are handed over (TDatabaseMessage::serial).
  std::uint64_t next_serial_ GUARDED_BY(mutex_) = 1;
  std::uint64_t taken_until_ GUARDED_BY(mutex_) = 1;  // serials below it are in the store
  struct Mark {
    std::uint64_t serial;    // the first serial handed over after it
    std::uint64_t position;
  };
  std::deque<Mark> marks_ GUARDED_BY(mutex_);
  std::thread thread_;
};

}  // namespace telvar
