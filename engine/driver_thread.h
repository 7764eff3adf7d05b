#pragma once
// TDriverThread: the one thread that calls a driver's run-time functions. It
// starts the driver, hands it the copies and replies the dispatcher queued
// for it, retries those that fail, reads the driver's messages and replies
// into the dispatch list, and turns every failure of the driver into a
// local-monitor alarm with origin "LM/CommunicationMonitor/<driver name>"
// (tag 1 start, 2 send messages, 3 read messages, 4 send replies, 5 read
// replies) and every recovery into its solved notification (status 18).
//
// Rules:
// - Start is tried every 4 seconds until it answers 1; the fourth failure
//   raises the tag 1 alarm, once.
// - A record that fails is tried again one minute later, counting its
//   failures; its fifth failure raises the condition's alarm (and is itself
//   retried a minute later). While the alarm stands, records that fail are
//   tried again in every pass without a new delay, and failing heartbeats
//   are dropped. The send-message alarm is cleared by a success for the
//   recipient that failed (any recipient when none is recorded), the
//   send-reply alarm likewise by origin number.
// - A failed read pass raises its alarm at once; a good one clears it.
// - Records about this driver's own alarm origin are never sent through it.
// - Of two notifications for the same message and recipient that wait in the
//   pending list, only the later one is kept.
// - After a termination request the thread calls Stop, waits 100 ms and asks
//   IsShutdownAllowed, pass after pass, until the driver allows it. A driver
//   whose module did not load never started and ends at once.
// - Between passes the thread waits for Wake at most the event wait (1000 ms),
//   so it reads its driver at least once a second.
//
// Threads and locks: the outgoing queues' locks for taking this driver's
// queue (whole) and handing delivered records back, the dispatch list's lock
// inside each post (never both at once); the
// running flag is cleared under the dispatch list's lock as the last act.
// The driver record, the dispatch event, the lists and the environment must
// outlive the thread.
#include <chrono>
#include <deque>
#include <string>

#include "core/config/properties.h"
#include "engine/dispatch_ports.h"
#include "engine/error_once_log.h"
#include "engine/dispatch_types.h"
#include "engine/engine_thread.h"
#include "engine/metrics/engine_metrics.h"
#include "engine/auto_reset_event.h"
#include "engine/shared_lists.h"
#include "engine/shared_record.h"

namespace telvar {

// Tag numbers of the communication alarms.
inline constexpr int kDriverStartTag = 1;
inline constexpr int kDriverSendMessageTag = 2;
inline constexpr int kDriverReadMessageTag = 3;
inline constexpr int kDriverSendReplyTag = 4;
inline constexpr int kDriverReadReplyTag = 5;

// The thread's pauses; tests shorten them.
struct TDriverThreadPauses {
  std::chrono::milliseconds start_retry{4000};  // between failed starts
  std::chrono::milliseconds event_wait{1000};   // longest wait for a wake-up between passes
  std::chrono::milliseconds stop_poll{100};     // between Stop and IsShutdownAllowed
};

// "LM/CommunicationMonitor/" + driver name.
std::string CommunicationAlarmOrigin(std::string_view driver_name);

class TDriverThread : public TEngineThread {
 public:
  // Starts the thread at once.
  TDriverThread(TDriver& driver, TAutoResetEvent& dispatch_event, TDispatchList& dispatch_list,
                const TDispatchEnvironment& environment, TDriverThreadPauses pauses = {});
  ~TDriverThread() override;

  const std::string& AlarmOrigin() const { return alarm_origin_; }
  int DriverNumber() const { return driver_.Number(); }
  // Tells the thread that records wait for it in its outgoing queue. The
  // wake-up is kept until the thread next waits, so work queued while it is
  // busy with a pass is taken at the end of that pass, not a second later.
  // Any thread may call it.
  void Wake() { work_event_.Set(); }

 protected:
  void Execute(std::stop_token stop) override;

 private:
  // Condition states: 0 not yet known, 1 alarm raised, -1 working.
  static constexpr int kUnknown = 0, kAlarm = 1, kWorking = -1;

  void Pass(std::stop_token stop);
  void Start(std::stop_token stop);
  void TakeWork();
  void SendDue();
  // Reads messages or replies; true when something was read.
  bool Read(bool replies);
  void Wait(std::stop_token stop, bool read_something);
  bool StopDriver();
  void Raise(int tag);
  void Clear(int tag);
  // Posts `record` after those refused earlier, in order; a refused one (no
  // free sequence number) waits here for the next pass. False while any waits.
  bool PostRecord(TTelvarMessage& record, TMessageSource source);
  bool PostUnposted();
  TDateTime Now() const;

  TDriver& driver_;
  TQXDRVDLL* binder_;  // the driver's binder; may be null or not loaded
  TAutoResetEvent& dispatch_event_;
  TAutoResetEvent work_event_;  // set by Wake; waited on between passes
  TDispatchList& dispatch_list_;
  const TDispatchEnvironment& environment_;
  TDriverThreadPauses pauses_;
  std::string alarm_origin_;
  TDriverFigures& figures_;  // this driver's sends and state in the engine's figures
  // A record taken from this driver's queue, with this thread's attempts at it.
  struct TPending {
    TSharedRecord record;
    TDateTime next_attempt;  // not handed to the driver before this time
    int retries = 0;         // failures so far
  };
  std::deque<TPending> pending_;        // in the order they were queued
  std::deque<TSharedRecord> taken_;     // TakeWork's buffer, kept for its memory
  struct TUnposted {
    TTelvarMessage record;
    TMessageSource source;
    bool refused = false;  // counted as refused in the figures already
  };
  std::deque<TUnposted> unposted_;  // refused by the dispatch list, oldest first
  TErrorOnceLog pass_errors_;

  int start_state_ = kUnknown;
  int start_attempts_ = 0;
  int read_message_state_ = kUnknown;
  int read_reply_state_ = kUnknown;
  int send_message_state_ = kUnknown;
  int send_reply_state_ = kUnknown;
  int failed_reply_origin_ = 0;
  int failed_recipient_ = 0;
};

}  // namespace telvar
