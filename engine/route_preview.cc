#include "engine/route_preview.h"

#include <atomic>
#include <chrono>
#include <map>

#include "engine/dispatched_messages.h"
#include "engine/outgoing_queues.h"
#include "engine/shared_lists.h"

namespace telvar {
namespace {

// The preview's own time: it jumps to each moment the engine would act.
// The engine reads its time as a wall-clock time point, so the clock keeps
// one and moves to the first time point that reads as no earlier than the
// moment asked for: a message due at t must find "now" at t, not a rounding
// step before it.
class TPreviewClock final : public platform::Clock {
 public:
  explicit TPreviewClock(TDateTime start) { MoveTo(start); }
  std::chrono::system_clock::time_point WallTime() const override { return now_; }
  std::int64_t TickMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count();
  }
  TDateTime Now() const { return DateTimeFromTimePoint(now_); }
  void MoveTo(TDateTime t) {
    auto point = TimePointFromDateTime(t);
    while (DateTimeFromTimePoint(point) < t) point += std::chrono::microseconds(1);
    if (point > now_) now_ = point;
  }

 private:
  std::chrono::system_clock::time_point now_{};
};

// Nothing is recorded: the preview changes no database.
class TNoStore final : public TMessageStorePort {
 public:
  void QueueAddMessage(const TSharedRecord&) override {}
  void QueueUpdateMessage(const TSharedRecord&) override {}
  void QueueHistoryRecord(const TSharedRecord&) override {}
};

TRouteLevel DescribeLevel(const TDispatchItem& level) {
  TRouteLevel out;
  out.id = level.ID();
  out.name_path = level.NamePath();
  out.code_path = level.CodePath();
  out.delay_time = level.delay_time;
  out.response_time = level.response_time;
  out.start_hour = level.start_hour;
  out.end_hour = level.end_hour;
  out.retries = level.retries;
  out.fall_back = level.fall_back;
  return out;
}

// The level recipient a copy for that recipient number went to, and the
// level whose list holds it: the one of the message's dispatch record, or for
// a hint (sent without records) the first from the message's level upwards.
std::pair<const TLevelRecipient*, const TDispatchItem*> FindSent(TDispatchMessage& message, int recipient_number) {
  const TDispatchRecord* record = message.FindRecord(recipient_number);
  for (const TDispatchItem* level = message.level; level != nullptr; level = level->ParentItem()) {
    for (const auto& level_recipient : level->LevelRecipients()) {
      if (record != nullptr ? level_recipient.get() == record->level_recipient
                            : level_recipient->recipient != nullptr &&
                                  level_recipient->recipient->Number() == recipient_number) {
        return {level_recipient.get(), level};
      }
    }
  }
  return {nullptr, nullptr};
}

}  // namespace

TRoutePreview PreviewRoute(TProperties& store, const TDriverList& drivers, TRecipientList& recipients,
                           const TTelvarMessage& message, TDateTime at, std::size_t max_sends) {
  // A recipient without a driver still takes its turn in the engine (its
  // record counts, nothing goes out); a stand-in driver makes that turn
  // visible in the outgoing queue.
  TDriver no_driver;
  no_driver.id = "D0";
  std::map<const TRecipient*, bool> has_driver;
  for (const auto& recipient : recipients.Items()) {
    recipient->open_count = 0;
    recipient->driver = drivers.Find(recipient->driver_id);
    has_driver[recipient.get()] = recipient->driver != nullptr;
    if (recipient->driver == nullptr) recipient->driver = &no_driver;
  }

  TDispatchList list;
  {
    TRecursiveLock lock(list.lock);  // a list of its own: uncontended
    list.root = std::make_unique<TDispatchRootItem>(nullptr);
    LoadDispatchTree(*list.root, store, drivers, recipients);
  }

  TPreviewClock clock(at);
  TPropertiesSchedules schedules(store);
  TNoStore no_store;
  TOutgoingQueues outgoing;
  TClientQueueList client_queues;
  const TDispatchEnvironment environment{clock, schedules, no_store, outgoing, client_queues};

  TRoutePreview preview;
  TDispatchMessage dispatched(message, at);
  dispatched.status = kStatusNew;
  dispatched.state = kDispatchNew;
  dispatched.next_action_time = at;

  TDispatchedMessages view(list, environment);
  view.Lock();
  // Where and from when: the engine's placing, on a copy (the real message
  // is placed and dispatched in one step below).
  {
    TDispatchMessage placed(message, at);
    preview.placed = view.PlaceMessage(placed);
    if (placed.level != nullptr) preview.level = DescribeLevel(*placed.level);
    preview.dispatch_name = placed.originname;
    preview.first_action = placed.next_action_time;
  }
  std::map<std::string, int> sends_per_recipient;
  constexpr int kMaxSteps = 100000;
  int steps = 0;
  for (;;) {
    clock.MoveTo(dispatched.next_action_time);
    const bool remove = view.ProcessMessage(dispatched);

    for (const TSharedRecord& copy : outgoing.TakeAll()) {
      auto [level_recipient, level] = FindSent(dispatched, copy->recipientid);
      TRouteSend send;
      send.time = copy->msgtime;
      send.recipient_id = level_recipient ? level_recipient->recipient->id : "R" + std::to_string(copy->recipientid);
      send.recipient_name = copy->recipient;
      if (level_recipient != nullptr) {
        send.level_id = level->ID();
        send.send_order = level_recipient->send_order;
        send.scheduled = schedules.IsRecipientScheduled(level_recipient->recipient->id, copy->msgtime);
        send.has_driver = has_driver[level_recipient->recipient];
        send.shares_send_order = level->CountLevelRecipients(level_recipient->send_order) > 1;
      }
      send.repeat = sends_per_recipient[send.recipient_id]++;
      preview.sends.push_back(std::move(send));
    }

    // A hint is sent once and then counts as dispatched too.
    if (preview.placed && StatusKind(dispatched.status) == kKindDispatched) {
      preview.exhausted = true;
      preview.exhausted_at = clock.Now();
      break;
    }
    if (remove || !preview.placed) break;
    // Every step either moves the clock on or sends; the step count only
    // guards against a configuration that sends without end at one moment.
    if (preview.sends.size() >= max_sends || ++steps > kMaxSteps) {
      preview.cut = true;
      break;
    }
  }
  for (const auto& recipient : recipients.Items()) {
    if (recipient->driver == &no_driver) recipient->driver = nullptr;
  }
  return preview;
}

}  // namespace telvar
