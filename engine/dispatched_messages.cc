/*
 * Runs the dispatch of messages over the shared list. Post takes records in: a new record gets a
 * sequence number and a list entry, and a follow-up record changes the message it matches.
 * RunDispatchPass then walks the list and calls ProcessMessage for each entry. A new message is
 * placed in the tree, shown and stored; after that each call does one pending step (notification,
 * reply or text update) or else Dispatch, which picks recipients level by level. Every call runs
 * with the list lock held; a view records in locked_ whether it holds that lock.
 */
#include "engine/dispatched_messages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>
#include <tuple>

#include "core/config/properties.h"
#include "engine/error_once_log.h"
#include "engine/outgoing_queues.h"
#include "engine/ui_queues.h"

namespace telvar {

namespace {

// Date-times are sums of days and fractions; comparisons of "has this much
// time passed" allow for the rounding of those sums (well below a millisecond).
constexpr double kTimeSlack = 1e-9;

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Plain search trying every start position; a needle longer than the text is never found.
std::size_t FindNoCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (EqualsNoCase(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

// Seconds since midnight of a date-time, rounded to whole seconds so that a
// time built as "day + start hour" counts as lying at the start hour.
long long SecondOfDay(TDateTime t) {
  // Example: a time whose fraction is 0.75 gives 18 hours; rounding lets a time built as "day +
  // 18/24" compare equal to 18 * 3600.
  double day = std::floor(t);
  return std::llround((t - day) * kSecondsPerDay);
}

// The bit that both the level recipient and the recipient must carry to be told of that kind; any
// other kind gives 0, and then nobody is told.
int NotificationBit(int kind) {
  switch (kind) {
    case kKindActionTaken: return 0x10;
    case kKindSolved: return 0x20;
    case kKindCancelled: return 0x40;
    case kKindRejected: return 0x80;
    default: return 0;
  }
}

// Rejected does not count as closed, so Dispatch keeps sending a rejected message on to further
// recipients.
bool IsClosed(int status) {
  int kind = StatusKind(status);
  return kind == kKindSolved || kind == kKindCancelled;
}

}  // namespace

// Segments are split at "/", trimmed and upper-cased. A segment that starts with a quote runs to a
// quote followed by "/" or the end, so it may hold slashes and is not trimmed. Example:
// L3/"A/b"/pump  gives L3, A/B and PUMP. An empty code gives no segments.
std::vector<std::string> SplitOriginCode(std::string_view code) {
  std::vector<std::string> segments;
  std::size_t i = 0;
  const std::size_t n = code.size();
  while (i < n) {
    if (code[i] == '"') {
      std::size_t close = i + 1;
      while (close < n && !(code[close] == '"' && (close + 1 == n || code[close + 1] == '/'))) ++close;
      if (close < n) {
        segments.push_back(UpperCase(code.substr(i + 1, close - i - 1)));
        i = close + 2;  // past the quote and the "/"
      } else {
        segments.push_back(UpperCase(code.substr(i + 1)));  // no closing quote: the rest
        i = n;
      }
      continue;
    }
    std::size_t slash = code.find('/', i);
    if (slash == std::string_view::npos) slash = n;
    segments.push_back(UpperCase(Trim(code.substr(i, slash - i))));
    i = slash + 1;
  }
  return segments;
}

// Both ends are inclusive. When start is not below end, the window wraps midnight: with 22 and 6,
// 23:00 and 05:00 lie inside and 12:00 does not. Equal hours make the whole day count as inside.
bool WithinDispatchHours(const TLevel& level, TDateTime t) {
  long long start = level.start_hour * 3600LL, end = level.end_hour * 3600LL, time = SecondOfDay(t);
  if (start < end) return start <= time && time <= end;
  return time >= start || time <= end;
}

// A time inside the window comes back unchanged; otherwise the next start. With hours 8 to 17,
// 06:00 gives 08:00 the same day and 18:30 gives 08:00 the next day. In a wrapping window a time
// outside lies between end and start of the same day, so that day's start is the answer.
TDateTime IntoDispatchHours(const TLevel& level, TDateTime t) {
  long long start = level.start_hour * 3600LL, end = level.end_hour * 3600LL, time = SecondOfDay(t);
  double day = std::floor(t), start_fraction = level.start_hour / 24.0;
  if (start < end) {
    if (time < start) return day + start_fraction;
    if (time > end) return day + 1 + start_fraction;
    return t;
  }
  if (time >= start || time <= end) return t;
  return day + start_fraction;
}

TDispatchedMessages::TDispatchedMessages(TDispatchList& list, const TDispatchEnvironment& environment)
    : list_(list), environment_(environment) {}

// Lock and Unlock keep the lock's state in locked_, which the analysis cannot
// follow; their annotations tell callers what they do.
void TDispatchedMessages::Lock() NO_THREAD_SAFETY_ANALYSIS {
  // The waiting count goes up only while blocked on the lock, which is how RunDispatchPass sees
  // posters waiting. A second Lock while locked_ is set does nothing.
  if (locked_) return;
  ++list_.waiting;
  list_.lock.lock();
  --list_.waiting;
  locked_ = true;
}

void TDispatchedMessages::Unlock() NO_THREAD_SAFETY_ANALYSIS {
  if (!locked_) return;
  locked_ = false;
  list_.lock.unlock();
}

TDateTime TDispatchedMessages::Now() const { return telvar::Now(environment_.clock); }

TSharedRecord TDispatchedMessages::Snapshot(const TTelvarMessage& record) const { return ShareRecord(record, Now()); }

void TDispatchedMessages::ShowToOperators(const TSharedRecord& record) {
  TUIQueues(environment_.client_queues, environment_.clock).ShowToOperators(record);
}

// Post asks with keep_free 1, so one number stays back whenever it gets a number. Example: with
// last 5 and numbers 6 and 7 held, 8 is returned, stored in the root and handed to the sequence
// number port. After kMaxSequenceNumber comes 1, never 0.
std::optional<int> TDispatchedMessages::NextSequenceNumber(int keep_free) {
  ListLocked();
  if (kMaxSequenceNumber - list_.messages.NumbersInUse() <= keep_free) return std::nullopt;
  TDispatchRootItem& root = *Root();
  // Numbers still held by messages under dispatch are passed over, so that a
  // reply never reaches an older message that kept its number through a wrap.
  // One is free (checked above), so the walk ends within one round.
  auto after = [](int n) { return n + 1 > kMaxSequenceNumber ? 1 : n + 1; };
  int number = after(root.last_sequence_number);
  while (list_.messages.SequenceInUse(number)) number = after(number);
  root.last_sequence_number = number;
  if (environment_.sequence_numbers != nullptr) environment_.sequence_numbers->Store(number);
  return number;
}

// The alarm is raised once, until ClearListFull clears the flag. It enters the list directly as a
// new message and is then placed and shown like any other.
void TDispatchedMessages::RaiseListFull() {
  ListLocked();
  TDispatchRootItem& root = *Root();
  if (root.list_full_alarm_raised) return;
  std::optional<int> number = NextSequenceNumber();
  // Messages reloaded at start-up may hold every number; then there is no
  // room even for the alarm, and the refusals are all that is left.
  if (!number) return;
  TTelvarMessage alarm(Now());
  alarm.sequencenumber = *number;
  alarm.origincode = std::string(kDispatchListFullOrigin);
  alarm.tagnumber = 1;
  alarm.type = kTypeError;
  alarm.eventtext = std::string(kDispatchListFullText);
  list_.messages.push_back(std::make_unique<TDispatchMessage>(alarm, Now()));
  root.list_full_alarm_raised = true;
}

// Post calls this for every number it obtains, so it must return at once when no alarm is open.
// The clearing record is a solved notification for the alarm's origin and tag 1, applied through
// the normal notification path.
void TDispatchedMessages::ClearListFull() {
  TDispatchRootItem& root = *Root();
  if (!root.list_full_alarm_raised) return;
  root.list_full_alarm_raised = false;
  TTelvarMessage clearing(Now());
  clearing.origincode = std::string(kDispatchListFullOrigin);
  clearing.tagnumber = 1;
  clearing.status = kStatusNotification + kKindSolved;
  if (TDispatchMessage* alarm = FindMessage(clearing)) ApplyNotification(*alarm, clearing);
}

// A negative number never matches, and null entries are skipped.
TDispatchMessage* TDispatchedMessages::FindBySequence(int sequence_number) {
  ListLocked();
  if (sequence_number < 0) return nullptr;
  for (const auto& message : list_.messages) {
    if (message && message->sequencenumber == sequence_number) return message.get();
  }
  return nullptr;
}

// A record that carries a sequence number is looked up by that number only; otherwise by tag
// number and origin code (case ignored); with neither, nothing matches.
TDispatchMessage* TDispatchedMessages::FindMessage(const TTelvarMessage& record) {
  ListLocked();
  if (record.sequencenumber < 0 && record.tagnumber < 0) return nullptr;
  if (record.sequencenumber >= 0) return FindBySequence(record.sequencenumber);
  for (const auto& message : list_.messages) {
    if (message && message->tagnumber == record.tagnumber && EqualsNoCase(message->origincode, record.origincode)) {
      return message.get();
    }
  }
  return nullptr;
}

// Descends while segments match child codes and stops at the first one that does not, so an
// unknown tail falls to its nearest configured ancestor. Example: with L3 and PUMP configured,
// "L3/PUMP/X" gives PUMP; no match at all gives the root. Null comes back only when no tree
// exists.
TDispatchItem* TDispatchedMessages::FindLevel(std::string_view origin_code) {
  TDispatchItem* node = Root();
  if (node == nullptr) return nullptr;
  for (const std::string& segment : SplitOriginCode(origin_code)) {
    TDispatchItem* next = nullptr;
    for (const auto& child : node->Children()) {
      if (EqualsNoCase(child->code, segment)) {
        next = static_cast<TDispatchItem*>(child.get());
        break;
      }
    }
    if (next == nullptr) break;
    node = next;
  }
  return node;
}

// Messages go before the tree, because their dispatch records point at level recipients inside it.
void TDispatchedMessages::FreeAll() {
  ListLocked();
  while (!list_.messages.empty()) list_.messages.pop_back();
  list_.root.reset();
}

// Returns false only when nothing could be taken in: no tree, or no free number. A record that is
// ignored still returns true.
bool TDispatchedMessages::Post(TTelvarMessage& record) {
  std::unique_lock guard(list_.lock, std::defer_lock);
  // A view that already holds the lock, as during a pass, does not lock again; the guard unlocks
  // on return only if it locked here.
  if (!locked_) {
    ++list_.waiting;
    guard.lock();
    --list_.waiting;
  }
  ListLocked();
  TDispatchRootItem* root = Root();
  if (root == nullptr || root->Children().empty()) return false;
  // Records of no known type are not messages of this system (the parsers
  // refuse them too); taking one in would dispatch it by stray type bits.
  if (!record.IsValid()) return true;
  // Every source ends here (drivers hand over raw doubles): a time outside
  // the calendar is never stored or compared, it becomes now.
  const TDateTime now = Now();
  record.msgtime = CheckedDateTime(record.msgtime, now);
  record.eventtime = CheckedDateTime(record.eventtime, now);
  record.revisetime = CheckedDateTime(record.revisetime, now);

  if (TDispatchMessage* message = FindMessage(record)) {
    // Only errors and warnings accept follow-ups; any other follow-up is dropped.
    if (record.type != kTypeError && record.type != kTypeWarning) return true;
    // A repeat of a new message replaces its text and time, and marks it so ProcessMessage shows
    // the new text.
    if (record.status == kStatusNew) {
      message->eventtext = record.eventtext;
      message->msgtime = record.msgtime;
      message->state |= kDispatchUpdatePending;
    } else if (record.status & kStatusNotification) {
      ApplyNotification(*message, record);
    } else if (record.status & kStatusReply) {
      ApplyReply(*message, record);
    }
    return true;
  }

  // A recovered number is reused when it is in range and free; otherwise a fresh one is drawn.
  // Heartbeats get no number and are removed by ProcessMessage right after they feed the watchdog.
  if (record.status == kStatusNew) {
    if (record.type != kTypeHeartbeat && recovered_number_ > 0 && recovered_number_ <= kMaxSequenceNumber &&
        !list_.messages.SequenceInUse(recovered_number_)) {
      record.sequencenumber = recovered_number_;
    } else if (record.type != kTypeHeartbeat) {
      std::optional<int> number = NextSequenceNumber(1);
      if (!number) {
        RaiseListFull();
        return false;
      }
      ClearListFull();
      record.sequencenumber = *number;
    }
    // Other records with no matching message are dropped, except a heartbeat cancel.
    list_.messages.push_back(std::make_unique<TDispatchMessage>(record, Now()));
  } else if (record.type == kTypeHeartbeat && StatusKind(record.status) == kKindCancelled) {
    list_.messages.push_back(std::make_unique<TDispatchMessage>(record, Now()));  // the watchdog must learn of it
  }
  return true;
}

// recovered_number_ holds the number for this one Post only; -1 afterwards means none.
bool TDispatchedMessages::PostRecovered(TTelvarMessage& record, int number) {
  recovered_number_ = number;
  const bool accepted = Post(record);
  recovered_number_ = -1;
  return accepted;
}

// Accepts action taken unless the message is already in action taken or closed, and solved,
// cancelled or rejected unless it is closed; other kinds are ignored. The message takes the bare
// kind as its status, and NotifyRecipients tells the recipients on a later step.
void TDispatchedMessages::ApplyNotification(TDispatchMessage& message, const TTelvarMessage& record) {
  int kind = record.status - kStatusNotification;
  int current = StatusKind(message.status);
  bool accepted = false;
  switch (kind) {
    case kKindActionTaken: accepted = current != kKindActionTaken && !IsClosed(current); break;
    case kKindSolved:
    case kKindCancelled:
    case kKindRejected: accepted = !IsClosed(current); break;
    default: return;
  }
  if (!accepted) return;
  message.state |= kDispatchNotifyPending;
  message.status = kind;
  message.reviser = OriginHead(message.originname);
  if (!record.reviser.empty()) message.reviser += "/" + record.reviser;
  message.msgtime = record.msgtime;
  message.revisetime = record.revisetime;
  // Only a solving notification may carry a final event text.
  if (kind == kKindSolved && !record.eventtext.empty()) message.eventtext = record.eventtext;
}

// Accepts action taken on a new, rejected or dispatched message, solved also on one in action
// taken, and cancel or reject unless closed. Recipient 0 stands for an operator at a local
// display; any other recipient must hold a dispatch record of this message.
void TDispatchedMessages::ApplyReply(TDispatchMessage& message, const TTelvarMessage& record) {
  int kind = record.status - kStatusReply;
  int current = StatusKind(message.status);
  bool accepted = false;
  switch (kind) {
    case kKindActionTaken:
      accepted = current == kStatusNew || current == kKindRejected || current == kKindDispatched;
      break;
    case kKindSolved:
      accepted = current == kStatusNew || current == kKindActionTaken || current == kKindRejected ||
                 current == kKindDispatched;
      break;
    case kKindCancelled:
    case kKindRejected: accepted = !IsClosed(current); break;
    default: return;
  }
  if (!accepted) return;
  std::string reviser_text;
  if (record.recipientid == 0) {
    reviser_text = record.reviser;  // an operator at a local display
  } else {
    TDispatchRecord* dispatched = message.FindRecord(record.recipientid);
    if (dispatched == nullptr) return;  // the message never went to that recipient
    reviser_text = dispatched->level_recipient->recipient->name;
    if (!record.reviser.empty()) reviser_text += "/" + record.reviser;
  }
  // Only the recipient that took action may reject it: with action taken by recipient 5, a reject
  // from 7 is ignored and one from 5 is accepted.
  if (kind == kKindRejected && current == kKindActionTaken && record.recipientid != message.reviserid) return;
  message.state |= kDispatchReplyPending;
  message.reviserid = record.recipientid;
  message.reviser = std::move(reviser_text);
  // The revise time is the engine's clock, not the reply's; the reply itself is applied on a later
  // step by ApplyPendingReply.
  message.revisetime = Now();
  message.reply_kind = kind;
  message.msgtime = record.msgtime;
}

// A message with an origin number above 0 marks its origin head alive when that head is watched,
// unless the origin is the head's own "HeartBeat". A heartbeat record without an origin number
// refreshes or creates its watch, or, when cancelled, removes the watches below its origin.
void TDispatchedMessages::FeedWatchdog(const TDispatchMessage& message) {
  TWatchdogPort* watchdog = environment_.watchdog;
  if (watchdog == nullptr) return;
  int number = OriginNumber(message);
  std::string head = OriginHead(message.origincode);
  if (number > 0 && !EqualsNoCase(message.origincode, head + "/HeartBeat") && watchdog->Watches(head)) {
    watchdog->Alive(head);
  } else if (number <= 0 && message.type == kTypeHeartbeat) {
    if (StatusKind(message.status) == kKindCancelled) {
      watchdog->RemoveWatches(message.origincode);
    } else {
      watchdog->Heartbeat(message.origincode, message.timeout);
    }
  }
}

// Orders by send order, then by open count (fewest first), then by a random draw, so recipients
// that rank equal share the load. The keys are drawn once before sorting, so the comparison stays
// consistent, and each sort advances the root's engine.
void TDispatchedMessages::SortLevelRecipients(TDispatchItem& level) {
  auto& level_recipients = level.LevelRecipients();
  std::vector<std::tuple<int, int, std::uint32_t, std::unique_ptr<TLevelRecipient>>> keyed;
  keyed.reserve(level_recipients.size());
  for (auto& level_recipient : level_recipients) {
    int open_count = level_recipient->recipient ? level_recipient->recipient->open_count : 0;
    int send_order = level_recipient->send_order;
    keyed.emplace_back(send_order, open_count, Root()->random(), std::move(level_recipient));
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a)) <
           std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b));
  });
  // The pointers are moved back into the same vector, so its size never changes.
  for (std::size_t i = 0; i < keyed.size(); ++i) level_recipients[i] = std::move(std::get<3>(keyed[i]));
}

// Returns false for a message that cannot be placed, and ProcessMessage then drops it.
bool TDispatchedMessages::PlaceMessage(TDispatchMessage& message) {
  TDispatchItem* level = FindLevel(message.origincode);
  if (level == nullptr) return false;
  message.level = level;
  std::string name = level->NamePath();
  // The name gets the origin segments below the matched level. Example: origin "L3/PUMP/X" at
  // level PUMP, path "North/Pump", gives "North/Pump/X". Tag monitor levels keep the level path
  // alone.
  if (!(level->flags & kLevelTagMonitor)) {
    std::vector<std::string> segments = SplitOriginCode(message.origincode);
    for (std::size_t i = static_cast<std::size_t>(level->Depth() - 1); i < segments.size(); ++i) {
      name += "/" + segments[i];
    }
    // The segments come upper-cased, the head from the configured name, so
    // the loop test ignores case.
    std::string head = OriginHead(name);
    // Two occurrences of "/head/" in the name mean a loop through this engine's monitor.
    if (!head.empty()) {
      std::string enclosed = "/" + head + "/";
      std::size_t first = FindNoCase(name, enclosed);
      if (first != std::string::npos &&
          FindNoCase(std::string_view(name).substr(first + 1), enclosed) != std::string_view::npos) {
        message.originname = std::move(name);
        return false;  // it passed this engine's monitor twice
      }
    }
  }
  message.originname = std::move(name);
  // The level and each ancestor below the root are sorted now, so the escalation meets them in
  // load order.
  for (TDispatchItem* node = level; node != nullptr && !node->IsRoot(); node = node->ParentItem()) {
    SortLevelRecipients(*node);
  }
  TDateTime now = Now();
  // Example: event at 10:00, delay 300 s, now 10:02: the first action is 10:05, then moved into
  // the level's dispatch hours.
  TDateTime first_action = message.eventtime + level->delay_time / kSecondsPerDay;
  if (first_action < now) first_action = now;
  message.next_action_time = IntoDispatchHours(*level, first_action);
  return true;
}

// Does nothing when the recipient or its driver is unresolved. actuatorvalue carries the
// recipient's open count at the time of sending.
void TDispatchedMessages::SendToRecipient(const TLevelRecipient& level_recipient, int status,
                                          const TDispatchMessage& message) {
  const TRecipient* recipient = level_recipient.recipient;
  if (recipient == nullptr || recipient->driver == nullptr) return;
  TDateTime now = Now();
  // Made once, here: the driver's queue, the delivered queue, the operators'
  // queues and the history share it.
  auto copy = std::make_shared<TCommunicationMessage>(now);
  CopyMessage(message, *copy);
  copy->msgtime = now;
  copy->driverid = recipient->driver->Number();
  copy->recipientid = recipient->Number();
  copy->recipient = recipient->name;
  copy->actuatorvalue = recipient->open_count;
  copy->status = status;
  copy->logondelivery = true;
  environment_.outgoing.Add(std::move(copy));
}

// Returns the first level recipient, in the order sorted at placing, that may be sent to now. A
// category of 0 matches every message. A scheduled pass takes only recipients on schedule; an
// unscheduled pass takes only those off schedule that do not ask to be sent to only on schedule.
TLevelRecipient* TDispatchedMessages::CheckLevel(TDispatchMessage& message, TDispatchItem& level, bool scheduled,
                                                 bool zero_order_only, int repeat, TDateTime now) {
  // The half response time comes from the level where the message was placed, not from the level
  // being checked.
  const double half_response = message.level->response_time / kSecondsPerDay / 2;
  for (const auto& level_recipient : level.LevelRecipients()) {
    if (zero_order_only && level_recipient->send_order != 0) continue;
    if (level_recipient->category != 0 && level_recipient->category != message.category) continue;
    TRecipient* recipient = level_recipient->recipient;
    if (recipient == nullptr) continue;
    TDispatchRecord* dispatched = message.FindRecord(recipient);
    if (dispatched == nullptr) {
      // A new recipient needs every bit of the message type among its flags.
      if ((level_recipient->flags & message.type) != message.type) continue;
      bool on_now = environment_.schedules.IsRecipientScheduled(recipient->id, now);
      // candidate_seen marks a recipient that is still open to the message, so Dispatch waits for
      // it instead of closing the dispatch.
      if (scheduled ? on_now : (!on_now && !recipient->only_if_scheduled)) {
        message.candidate_seen = true;
        message.AddRecord(*level_recipient, now);
        return level_recipient.get();
      }
    } else if (dispatched->sends < repeat) {
      message.candidate_seen = true;
      // A resend is due once half the response time has passed: with 600 s, 300 s after the latest
      // send.
      if (now - dispatched->latest_send + kTimeSlack >= half_response) {
        dispatched->latest_send = now;
        ++dispatched->sends;
        return level_recipient.get();
      }
    }
  }
  return nullptr;
}

// Escalates over the placed level and, while fall_back is set, its ancestors. First the
// send-order-0 recipients on schedule at every level of the chain; then per level the scheduled
// recipients with up to retries resends, then the unscheduled new ones; last the resends to
// unscheduled recipients. Each CheckLevel call adds at most one record.
TLevelRecipient* TDispatchedMessages::SelectNextRecipient(TDispatchMessage& message) {
  message.candidate_seen = false;
  if (message.level == nullptr) return nullptr;
  TDateTime now = Now();
  std::vector<TDispatchItem*> chain{message.level};
  while (chain.back()->fall_back && chain.back()->Parent() != nullptr) chain.push_back(chain.back()->ParentItem());

  for (TDispatchItem* level : chain) {
    if (auto* found = CheckLevel(message, *level, true, true, 0, now)) return found;
  }
  for (TDispatchItem* level : chain) {
    for (int repeat = 0; repeat <= level->retries; ++repeat) {
      if (auto* found = CheckLevel(message, *level, true, false, repeat, now)) return found;
    }
    if (auto* found = CheckLevel(message, *level, false, false, 0, now)) return found;
  }
  for (TDispatchItem* level : chain) {
    for (int repeat = 1; repeat <= level->retries; ++repeat) {
      if (auto* found = CheckLevel(message, *level, false, false, repeat, now)) return found;
    }
  }
  return nullptr;
}

// A closing kind gives the open count back once per record, even when no notification is sent to
// that recipient.
void TDispatchedMessages::NotifyRecipients(TDispatchMessage& message) {
  int kind = StatusKind(message.status);
  int bit = NotificationBit(kind);
  for (TDispatchRecord& dispatched : message.dispatch_records) {
    TLevelRecipient& level_recipient = *dispatched.level_recipient;
    TRecipient& recipient = *level_recipient.recipient;
    if (bit != 0 && (level_recipient.flags & bit) && (recipient.flags & bit)) {
      SendToRecipient(level_recipient, kStatusNotification + kind, message);
    }
    // The count is given back once per message, however many closing
    // notifications reach it.
    if (IsClosed(kind) && dispatched.holds_count) {
      --recipient.open_count;
      dispatched.holds_count = false;
    }
  }
  // The pending flag is cleared before the snapshot, so the shown and stored copy is the record as
  // notified.
  message.state &= ~kDispatchNotifyPending;
  const TSharedRecord shown = Snapshot(message);
  ShowToOperators(shown);
  environment_.store.QueueUpdateMessage(shown);
}

// A reply goes back to the source only when the level has kLevelProcessLevels, the reply is not a
// cancel and the monitor has a driver; then the status stays as it is. Otherwise the reply is
// final here: it is recorded with the reply status, then the status becomes the bare kind and the
// next step notifies the recipients.
void TDispatchedMessages::ApplyPendingReply(TDispatchMessage& message) {
  message.state &= ~kDispatchReplyPending;
  // A notification closed the message after the reply was accepted; the
  // recipients were told of that already.
  if (IsClosed(message.status)) return;
  TDispatchItem& level = *message.level;
  TDriver* source_driver = level.MonitorDriver();
  bool back_to_source = (level.flags & kLevelProcessLevels) && message.reply_kind != kKindCancelled;
  if (!back_to_source || source_driver == nullptr) {
    // Final here (also when the monitor's driver is not configured: the
    // reply could never reach the source).
    message.status = kStatusReply + message.reply_kind;
    const TSharedRecord reply = Snapshot(message);
    environment_.store.QueueHistoryRecord(reply);
    ShowToOperators(reply);
    message.status = message.reply_kind;
    message.state |= kDispatchNotifyPending;
    return;
  }
  TDateTime now = Now();
  auto copy = std::make_shared<TCommunicationMessage>(now);
  CopyMessage(message, *copy);
  copy->msgtime = now;
  copy->status = kStatusReply + message.reply_kind;
  copy->driverid = source_driver->Number();
  const TSharedRecord reply = std::move(copy);
  environment_.outgoing.Add(reply);
  environment_.store.QueueHistoryRecord(reply);
  ShowToOperators(reply);
}

// Returns true only for a closed message or a hint, which removes it from the list; every other
// path keeps the message.
bool TDispatchedMessages::Dispatch(TDispatchMessage& message, TDateTime now) {
  int kind = StatusKind(message.status);
  if (IsClosed(kind)) return true;  // its notifications went out in an earlier cycle
  if (message.next_action_time > now) return false;
  if (kind != kStatusNew && kind != kKindRejected) return false;
  TDispatchItem& level = *message.level;

  // A hint is offered once to the scheduled recipients that take hints, and only within dispatch
  // hours; it is then marked dispatched and removed either way.
  if (message.type == kTypeHint) {
    if (WithinDispatchHours(level, now)) {
      for (const auto& level_recipient : level.LevelRecipients()) {
        const TRecipient* recipient = level_recipient->recipient;
        if (recipient == nullptr) continue;
        if ((level_recipient->flags & kLevelRecipientHints) && (recipient->flags & kLevelRecipientHints) &&
            environment_.schedules.IsRecipientScheduled(recipient->id, now)) {
          SendToRecipient(*level_recipient, kStatusDispatchedNotification, message);
        }
      }
    }
    message.status = kKindDispatched;
    return true;
  }

  // Escalation steps keep to the level's dispatch hours as the first one does.
  if (!WithinDispatchHours(level, now)) {
    message.next_action_time = IntoDispatchHours(level, now);
    return false;
  }
  const double response = level.response_time / kSecondsPerDay;
  // Send-order-0 recipients get the message one after another without waiting; the first one with
  // a higher send order makes the message wait a response time.
  for (;;) {
    TLevelRecipient* next = SelectNextRecipient(message);
    if (next != nullptr) {
      SendToRecipient(*next, kStatusDispatchedNotification, message);
      if (next->send_order > 0) {
        message.next_action_time = now + response;
        return false;
      }
      continue;  // send order 0 does not wait for an answer
    }
    // When nobody is left to send to, it waits if some recipient may still be due later; otherwise
    // the message is marked dispatched and stays in the list.
    if (message.candidate_seen) {
      message.next_action_time = now + response;
    } else {
      message.status = kKindDispatched;
      environment_.store.QueueUpdateMessage(Snapshot(message));
    }
    return false;
  }
}

// Returns true when the entry is to be removed. After the new step, each call does at most one
// pending thing, in the order notification, reply, text update, so a final reply is notified one
// pass later.
bool TDispatchedMessages::ProcessMessage(TDispatchMessage& message) {
  if (message.state & kDispatchNew) {
    FeedWatchdog(message);
    // Heartbeats only feed the watchdog and leave the list.
    if (message.type == kTypeHeartbeat) return true;
    if (!PlaceMessage(message)) return true;
    // One copy for the operators' queues and both store rows.
    const TSharedRecord placed = Snapshot(message);
    ShowToOperators(placed);
    if (environment_.copy_to_event_log && environment_.event_log != nullptr &&
        (message.type == kTypeError || message.type == kTypeWarning)) {
      environment_.event_log->Write(message.eventtext + ", " + message.originname, message.type, message.category);
    }
    environment_.store.QueueAddMessage(placed);
    environment_.store.QueueHistoryRecord(placed);
    message.state = (message.state & ~kDispatchNew) | kDispatchActive;
  }
  // A message that is neither new nor active stays without any step.
  if (!(message.state & kDispatchActive)) return false;
  if (message.state & kDispatchNotifyPending) {
    NotifyRecipients(message);
    return false;
  }
  if (message.state & kDispatchReplyPending) {
    ApplyPendingReply(message);
    return false;
  }
  if (message.state & kDispatchUpdatePending) {
    ShowToOperators(Snapshot(message));
    message.state &= ~kDispatchUpdatePending;
    return false;
  }
  return Dispatch(message, Now());
}

namespace {
constexpr int kMaxHandOverTurns = 64;
}  // namespace

// Walks the list from the end down to `first`, each message under its own lock. Only a full pass
// (first 0) counts open messages by type; the counts go to indices 1 to 4, and index 0 stays 0.
// Returns the list size after the pass.
std::size_t RunDispatchPass(TDispatchList& list, const TDispatchEnvironment& environment, std::size_t first,
                            std::array<std::int64_t, 5>* open_by_type) {
  if (open_by_type != nullptr) open_by_type->fill(0);
  if (first != 0) open_by_type = nullptr;
  std::size_t count;
  {
    TRecursiveLock lock(list.lock);
    // Messages posted after this point lie above `count` and wait for the next pass.
    count = list.messages.size();
  }
  TDispatchedMessages view(list, environment);
  // Going backwards, an erase moves only entries already visited.
  for (std::size_t i = count; i-- > first;) {
    view.Lock();
    // Posts only append, and only this pass removes, so index i still names
    // the same message.
    if (i < list.messages.size()) {
      auto position = list.messages.begin() + static_cast<std::ptrdiff_t>(i);
      try {
        if (*position == nullptr || view.ProcessMessage(**position)) {
          list.messages.erase(position);
        } else {
          (*position)->failed_steps = 0;
          if (open_by_type != nullptr && (*position)->type >= 1 && (*position)->type <= 4) {
            ++(*open_by_type)[static_cast<std::size_t>((*position)->type)];
          }
        }
      } catch (...) {
        // The message is tried again in the next cycle, unless its steps keep
        // failing: then it is set aside so it cannot fail every cycle.
        const std::string reason = CurrentExceptionText();
        static TErrorOnceLog step_failures("dispatch step");
        step_failures.Report(reason);
        // The step may have appended (a post on this thread), which moves the
        // elements but not their indices.
        const auto failed = list.messages.begin() + static_cast<std::ptrdiff_t>(i);
        TDispatchMessage& message = **failed;
        // A message whose steps fail kMaxFailedSteps times in a row is logged, gives its open
        // counts back and leaves the list.
        if (++message.failed_steps >= kMaxFailedSteps) {
          if (environment.event_log != nullptr) {
            environment.event_log->Write("Message " + std::to_string(message.sequencenumber) + " (" +
                                             message.origincode + ") set aside after " +
                                             std::to_string(message.failed_steps) +
                                             " failed dispatch steps in a row: " + reason,
                                         kTypeError, message.category);
          }
          // Its recipients no longer count it as open.
          for (TDispatchRecord& dispatched : message.dispatch_records) {
            if (dispatched.holds_count && dispatched.level_recipient && dispatched.level_recipient->recipient) {
              --dispatched.level_recipient->recipient->open_count;
              dispatched.holds_count = false;
            }
          }
          list.messages.erase(failed);
        }
      }
    }
    // The lock is released between messages, so posts are held up for one step at most.
    view.Unlock();
    // Make way for threads waiting to post: hand the lock over and let them
    // have it before the next message (a bare yield often lets this thread
    // take the lock back first). Bounded, so a stream of posts cannot stall
    // the pass; without a waiter the processor is not given away at all.
    for (int turns = 0; turns < kMaxHandOverTurns && list.waiting.load(std::memory_order_acquire) > 0; ++turns) {
      std::this_thread::yield();
    }
  }
  TRecursiveLock lock(list.lock);
  return list.messages.size();
}

}  // namespace telvar
