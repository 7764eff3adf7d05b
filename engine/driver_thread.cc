/*
 * One thread per driver: it starts the driver module, takes the outgoing records queued under the
 * driver's number, sends them with timed retries, and reads incoming messages and replies into the
 * dispatch list. Each pass starts the driver if needed, takes work, sends and reads only while
 * started, then waits for work or a retry pause. Records the dispatch list refuses stay queued and
 * are posted in order before anything new is read. Failures and recoveries of start, send and read
 * are posted as alarms and clearings under the driver's own origin. On a stop request the loop
 * keeps running passes until the driver allows shutdown, then marks itself not alive and clears
 * its running flag under the dispatch list's lock.
 */
#include "engine/driver_thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/driver_binder.h"
#include "engine/dispatched_messages.h"
#include "engine/intake/journaled_post.h"
#include "engine/outgoing_queues.h"

namespace telvar {

namespace {

using namespace std::chrono_literals;

constexpr TDateTime kRetryDelayDays = 1.0 / (24 * 60);  // one minute
// A start alarm is raised on the fourth failed start in a row; a send alarm on the fifth failed
// attempt of one record.
constexpr int kStartAlarmAttempt = 4;
constexpr int kSendAlarmFailure = 5;

// Sleeps, waking early on a stop request.
void PauseFor(std::chrono::milliseconds pause, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate is always false, so the wait ends only on timeout or stop.
  wake.wait_for(lock, stop, pause, [] { return false; });
}

}  // namespace

std::string CommunicationAlarmOrigin(std::string_view driver_name) {
  return "LM/CommunicationMonitor/" + std::string(driver_name);
}

TDriverThread::TDriverThread(TDriver& driver, TAutoResetEvent& dispatch_event, TDispatchList& dispatch_list,
                             const TDispatchEnvironment& environment, TDriverThreadPauses pauses)
    : driver_(driver),
      binder_(driver.binder.get()),
      dispatch_event_(dispatch_event),
      dispatch_list_(dispatch_list),
      environment_(environment),
      pauses_(pauses),
      alarm_origin_(CommunicationAlarmOrigin(driver.name)),
      figures_(EngineMetrics().Driver(driver.id, driver.name)),
      pass_errors_("driver " + driver.name + " pass") {
  Resume();
}

TDriverThread::~TDriverThread() {
  // The destructor blocks until Execute's loop ends, which needs StopDriver to return true.
  Terminate();
  Join();
}

TDateTime TDriverThread::Now() const { return telvar::Now(environment_.clock); }

void TDriverThread::Execute(std::stop_token stop) {
  for (;;) {
    try {
      Pass(stop);
    } catch (...) {
      // The pass is abandoned; the next one starts normally.
      pass_errors_.ReportCurrent();
    }
    // After a stop, Wait no longer blocks, so the pace of repeated shutdown attempts is set by
    // StopDriver's poll pause.
    if (stop.stop_requested()) {
      try {
        if (StopDriver()) break;
      } catch (...) {
        pass_errors_.ReportCurrent();
      }
    }
  }
  figures_.alive.store(false, std::memory_order_relaxed);
  ClearRunning(dispatch_list_.lock);
}

void TDriverThread::Pass(std::stop_token stop) {
  if ((start_state_ == kUnknown || start_state_ == kAlarm) && !stop.stop_requested()) Start(stop);
  TakeWork();
  bool read_something = false;
  if (start_state_ == kWorking) {
    SendDue();
    read_something = Read(false);
    read_something = Read(true) || read_something;
  }
  Wait(stop, read_something);
}

void TDriverThread::Start(std::stop_token) {
  if (binder_ != nullptr && binder_->Start()) {
    // A successful start always posts a clearing, whether or not an alarm had been raised.
    Clear(kDriverStartTag);
    start_state_ = kWorking;
    start_attempts_ = 0;
    figures_.state.store(static_cast<int>(TDriverState::kRunning), std::memory_order_relaxed);
    return;
  }
  // Once in alarm, further failures are not counted and no second alarm is raised.
  if (start_state_ < kAlarm && ++start_attempts_ >= kStartAlarmAttempt) {
    Raise(kDriverStartTag);
    start_state_ = kAlarm;
    figures_.state.store(static_cast<int>(TDriverState::kFailedStart), std::memory_order_relaxed);
  }
}

void TDriverThread::TakeWork() {
  taken_.clear();
  environment_.outgoing.Take(driver_.Number(), taken_);
  for (TSharedRecord& record : taken_) {
    // Alarms about this driver cannot travel through it.
    if (record->origincode.find(alarm_origin_) != std::string::npos) continue;
    if (record->status & kStatusNotification) {
      // Only the latest state of a message waits for a recipient.
      std::erase_if(pending_, [&](const TPending& earlier) {
        return earlier.record->sequencenumber == record->sequencenumber &&
               earlier.record->recipientid == record->recipientid;
      });
    }
    // The first attempt is due at the record's queued time, not at the moment it was taken.
    const TDateTime first_attempt = record->nextattempt;  // when it was queued
    pending_.push_back({std::move(record), first_attempt, 0});
  }
  taken_.clear();
}

void TDriverThread::SendDue() {
  const TDateTime now = Now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    TPending& entry = *it;
    const TCommunicationMessage& record = *entry.record;
    if (entry.next_attempt > now) {
      ++it;
      continue;
    }
    bool drop = false;
    bool handled = false;
    auto count_attempt = [this](bool sent) {
      (sent ? figures_.sends : figures_.send_failures).fetch_add(1, std::memory_order_relaxed);
    };
    if (record.status & kStatusReply) {
      handled = binder_->SendReply(record);
      count_attempt(handled);
      const int origin = OriginNumber(record);
      if (handled) {
        // The reply alarm is cleared only by a success for the origin whose failure raised it, or
        // when no origin was recorded.
        if (send_reply_state_ != kWorking && (failed_reply_origin_ == 0 || failed_reply_origin_ == origin)) {
          Clear(kDriverSendReplyTag);
          send_reply_state_ = kWorking;
          failed_reply_origin_ = 0;
        }
      } else if (send_reply_state_ < kAlarm) {
        // Each failure defers the record one minute; its fifth failure raises the alarm and
        // remembers the culprit.
        const bool last = ++entry.retries == kSendAlarmFailure;
        entry.next_attempt = now + kRetryDelayDays;
        if (last) {
          Raise(kDriverSendReplyTag);
          send_reply_state_ = kAlarm;
          failed_reply_origin_ = origin;
        }
      }
    } else {
      handled = binder_->SendMessage(record);
      count_attempt(handled);
      if (handled) {
        if (send_message_state_ != kWorking &&
            (failed_recipient_ == 0 || failed_recipient_ == record.recipientid)) {
          Clear(kDriverSendMessageTag);
          send_message_state_ = kWorking;
          failed_recipient_ = 0;
        }
      } else if (send_message_state_ < kAlarm) {
        const bool last = ++entry.retries == kSendAlarmFailure;
        entry.next_attempt = now + kRetryDelayDays;
        if (last) {
          Raise(kDriverSendMessageTag);
          send_message_state_ = kAlarm;
          failed_recipient_ = record.recipientid;
        }
      } else if (record.type == kTypeHeartbeat) {
        drop = true;  // a heartbeat is worth nothing late
      }
    }
    if (handled) {
      // Back to the dispatcher as it is: the record says what was sent.
      environment_.outgoing.Delivered(std::move(entry.record));
      dispatch_event_.Pulse();
      it = pending_.erase(it);
    } else if (drop) {
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

bool TDriverThread::Read(bool replies) {
  const int tag = replies ? kDriverReadReplyTag : kDriverReadMessageTag;
  int& state = replies ? read_reply_state_ : read_message_state_;
  int count = 0;
  bool present = false;
  // Records the dispatch list refused go first; until they are in, the
  // driver keeps the rest.
  if (!PostUnposted()) return false;
  TTelvarMessage record(Now());
  // A driver that cannot read says so with false, on the first call as on
  // the next ones.
  bool ok = replies ? binder_->ReadFirstReply(record, present) : binder_->ReadFirstMessage(record, present);
  while (ok && present) {
    const bool posted = PostRecord(record, TMessageSource::kDriver);
    ++count;
    // The refused record stays in unposted_ and is still counted as read, so Wait pulses the
    // dispatcher.
    if (!posted) break;
    record = TTelvarMessage(Now());
    ok = replies ? binder_->ReadNextReply(record, present) : binder_->ReadNextMessage(record, present);
  }
  // Each read direction raises its alarm once on failure and clears it on the next successful
  // read.
  if (ok && state != kWorking) {
    Clear(tag);
    state = kWorking;
  } else if (!ok && state < kAlarm) {
    Raise(tag);
    state = kAlarm;
  }
  return count > 0;
}

void TDriverThread::Wait(std::stop_token stop, bool read_something) {
  if (start_state_ == kWorking) {
    // Having read something, the thread pulses the dispatcher and starts its next pass at once,
    // without waiting.
    if (read_something) {
      dispatch_event_.Pulse();
    } else if (!stop.stop_requested()) {
      work_event_.Wait(pauses_.event_wait, stop);
    }
  } else if (!stop.stop_requested()) {
    PauseFor(pauses_.start_retry, stop);
  }
}

bool TDriverThread::StopDriver() {
  // A module that did not load never ran: there is nothing to wind down, and
  // it could never answer that shutdown is allowed.
  if (binder_ == nullptr || !binder_->Loaded()) return true;
  // Returning false makes Execute run another pass and ask again.
  binder_->Stop();
  std::this_thread::sleep_for(pauses_.stop_poll);
  return binder_->IsShutdownAllowed();
}

void TDriverThread::Raise(int tag) {
  TTelvarMessage alarm(Now());
  alarm.origincode = alarm_origin_;
  alarm.tagnumber = tag;
  std::string reason = binder_ != nullptr ? binder_->LastErrorText() : std::string("driver module not loaded");
  alarm.eventtext = CleanEventText(reason);
  PostRecord(alarm, TMessageSource::kLocalMonitor);
}

void TDriverThread::Clear(int tag) {
  TTelvarMessage clearing(Now());
  clearing.origincode = alarm_origin_;
  clearing.tagnumber = tag;
  // A clearing carries no event text and is marked solved.
  clearing.status = kStatusNotification + kKindSolved;
  clearing.eventtext.clear();
  PostRecord(clearing, TMessageSource::kLocalMonitor);
}

bool TDriverThread::PostUnposted() {
  while (!unposted_.empty()) {
    TUnposted& waiting = unposted_.front();
    // Records are posted strictly in arrival order; the first refusal stops the drain so later
    // records cannot overtake it.
    const bool accepted = PostAndJournal(dispatch_list_, environment_, waiting.record);
    // A record that waits is counted as refused once, not on every pass.
    if (accepted || !waiting.refused) EngineMetrics().CountPost(waiting.source, accepted, waiting.record.status);
    if (!accepted) {
      waiting.refused = true;
      return false;
    }
    unposted_.pop_front();
    dispatch_event_.Pulse();
  }
  return true;
}

bool TDriverThread::PostRecord(TTelvarMessage& record, TMessageSource source) {
  // The record is copied into the queue, so a refused one survives; the result says whether it and
  // all records queued before it were accepted.
  unposted_.push_back({record, source});
  return PostUnposted();
}

}  // namespace telvar
