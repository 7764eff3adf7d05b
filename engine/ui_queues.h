#pragma once
// TUIQueues: the lock guard over the client queue list, the operator queues.
// One queue per display program that fetches over the local socket (keyed by
// its process number) plus the master queue (process number 0), which
// receives every record shown to operators, never expires, and fills the
// queue of a newly seen client.
//
// Locks: every operation takes the client queue list's lock (recursive) for
// its duration; ShowToOperators and the master-queue operations take each
// client queue's lock inside it. Callers may hold the dispatch list's lock;
// no caller may hold a client queue's lock when calling in. A caller that
// works on the queue GetClientQueue returned takes that queue's lock (through
// a TOutQueue) after the call, with the list's lock released. For clang's
// analysis the guard is a scoped capability made unlocked, as TOutQueue.
#include <cstddef>
#include <mutex>

#include "core/message.h"
#include "engine/dispatch_types.h"
#include "engine/shared_lists.h"
#include "platform/clock.h"

namespace telvar {

// A client that has not fetched for longer than this loses its queue.
inline constexpr double kClientQueueExpiryDays = 1.0 / (24 * 60);  // 1 minute
// At most this many client queues (positive process numbers). Each holds a
// pointer to every record shown, so a fork loop of clients must not multiply the
// engine's memory: a new client beyond it takes the place of the client that
// fetched longest ago.
inline constexpr std::size_t kMaxClientQueues = 64;
// Closed messages and hints older than this are purged from the master queue
// when a new client is filled.
inline constexpr double kMasterQueuePurgeDays = 7.0;
// The dispatcher trims the master queue when it holds more records than this,
// by at most this many distinct sequence numbers per trim.
inline constexpr std::size_t kMasterQueueTrimThreshold = 4096;
inline constexpr std::size_t kMasterQueueTrimNumbers = 256;

class SCOPED_CAPABILITY TUIQueues {
 public:
  // Makes sure the master queue exists.
  TUIQueues(TClientQueueList& list, const platform::Clock& clock) EXCLUDES(list.lock);
  ~TUIQueues() RELEASE() { Unlock(); }
  TUIQueues(const TUIQueues&) = delete;
  TUIQueues& operator=(const TUIQueues&) = delete;

  // Holds the list's lock across several calls, until Unlock or destruction.
  void Lock() ACQUIRE();
  void Unlock() RELEASE();

  struct ClientQueue {
    TMessageQueue* queue = nullptr;  // owned by the list; valid until the client expires
    bool created = false;            // a new queue was made (filled from the master queue)
  };
  // The queue of that process number, its last access set to now; created
  // (and, for a positive number, filled from the master queue) when missing.
  // With kMaxClientQueues clients already, the one idle longest is dropped
  // first; a queue that a caller holds locked, or that was used at this very
  // time, is never dropped, and when every one is, nothing is created
  // (queue null).
  ClientQueue GetClientQueue(int process_number);

  // Gives every client the record (each queue holds the one shared record);
  // drops the clients (positive process numbers) that have not fetched for
  // more than a minute.
  void ShowToOperators(const TSharedRecord& record);
  // As above with a new shared copy of the record (see TOutQueue::Add).
  void ShowToOperators(const TTelvarMessage& record);
  void ShowToOperators(const TCommunicationMessage& record);

  // The dispatcher's trim: when the master queue holds more than 4096
  // records, removes every record of the first 256 distinct sequence numbers
  // that belong to hints or to solved or cancelled messages. Returns the
  // number of records removed. A queue known to hold no such record since
  // the last trim is not walked.
  std::size_t TrimMasterQueue();

  // Frees every client with its queue (the master queue too).
  void FreeAll();

 private:
  TUIQueuesItem* FindLocked(int process_number) REQUIRES(list_.lock);
  TUIQueuesItem& MasterLocked() REQUIRES(list_.lock);
  void FillFromMasterLocked(TUIQueuesItem& client, TDateTime now) REQUIRES(list_.lock);
  bool MakeRoomLocked(TDateTime now) REQUIRES(list_.lock);
  void ShowLocked(const TSharedRecord& record) REQUIRES(list_.lock);

  TClientQueueList& list_;
  const platform::Clock& clock_;
  bool locked_ = false;  // an explicit Lock is held by this guard
};

}  // namespace telvar
