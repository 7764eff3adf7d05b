#include "engine/dispatcher.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "core/config/key_scheme.h"
#include "core/driver_binder.h"
#include "engine/dispatched_messages.h"
#include "engine/driver_registration.h"
#include "engine/intake/journaled_post.h"
#include "engine/metrics/engine_metrics.h"
#include "engine/outgoing_queues.h"
#include "engine/ui_queues.h"
#include "platform/home.h"
#include "platform/system_log.h"

namespace telvar {

namespace {

using namespace std::chrono_literals;

constexpr auto kCycleWait = 100ms;
// The intake journal's folder in the installation home.
constexpr std::string_view kIntakeJournalFolder = "intake";
constexpr auto kInitialiseRetry = 1000ms;
constexpr auto kShutdownPause = 10ms;
constexpr int kWatchdogPeriodSeconds = 10;
constexpr int kProcessGuardPeriodSeconds = 60;
constexpr int kProcessAllowedAbsenceSeconds = 300;

// The native inter-engine driver: its module name contains "QX_TELVAR" in any case.
bool IsNativeDriver(const TDriver* driver) {
  if (driver == nullptr) return false;
  const std::string& name = driver->module_name;
  const std::size_t n = kNativeDriverModule.size();
  for (std::size_t i = 0; i + n <= name.size(); ++i) {
    if (EqualsNoCase(std::string_view(name).substr(i, n), kNativeDriverModule)) return true;
  }
  return false;
}

// The first level recipient of that recipient number, from `level` upwards.
TLevelRecipient* LevelRecipientUpwards(TDispatchItem* level, int recipient_number) {
  for (; level != nullptr; level = level->ParentItem()) {
    for (const auto& level_recipient : level->LevelRecipients()) {
      if (level_recipient->recipient != nullptr && level_recipient->recipient->Number() == recipient_number) {
        return level_recipient.get();
      }
    }
  }
  return nullptr;
}

}  // namespace

TTelvarDispatcher::TTelvarDispatcher(TDispatchList& dispatch_list, TClientQueueList& client_queues,
                                     const platform::Clock& clock)
    : dispatch_list_(dispatch_list),
      client_queues_(client_queues),
      clock_(clock),
      home_(platform::InstallationHome()),
      hive_(platform::OpenMachineHiveAt(home_)),
      store_(*hive_, home_, clock_),
      store_writer_(
          store_, clock_,
          [this](const TMessageDatabase& store, std::size_t handed_over) { PublishStoreFigures(store, handed_over); },
          [this](std::string_view reason) { store_errors_.Report(reason); }),
      sequence_numbers_(*hive_),
      pipe_handler_(dispatch_list_, client_queues_, poster_, clock_),
      service_watchdog_(TServiceWatchdog::FromEnvironment(clock_)) {
  store_writer_.SetSettledObserver([this](std::uint64_t position) {
    if (intake_journal_) intake_journal_->Settle(position);
  });
}

TTelvarDispatcher::~TTelvarDispatcher() {
  Terminate();
  Join();
  // Members go in reverse order: driver threads (already ended), the HTTP
  // receiver, the guards, the dispatch environment, then recipients, drivers
  // (which shuts the modules down), the configuration, the store writer
  // (stopped at the end of Execute; a writer that never started holds only
  // what was handed over) and the store.
}

void TTelvarDispatcher::Execute(std::stop_token stop) {
  while (!stop.stop_requested()) {
    try {
      if (Initialise()) {
        // Every message takes a step at least every 100 ms; a wake-up between
        // two such passes (a post, a delivery, a read) runs a cycle that
        // takes in only what arrived, so a new message goes out at once
        // without walking thousands of open ones for each post.
        const std::int64_t now = clock_.TickMs();
        const bool full = now < last_full_pass_ms_ || now - last_full_pass_ms_ >= kCycleWait.count();
        Cycle(full);
        if (full) last_full_pass_ms_ = now;
        watchdog_->Check();
        drive_guard_->Check();
        process_guard_->Check();
        const std::int64_t ended = clock_.TickMs();
        EngineMetrics().CountCycle(ended, std::max<std::int64_t>(ended - now, 0));
        const std::int64_t until_full = kCycleWait.count() - (clock_.TickMs() - last_full_pass_ms_);
        dispatch_event_.Wait(std::chrono::milliseconds(std::clamp<std::int64_t>(until_full, 0, kCycleWait.count())),
                             stop);
        if (full) TUIQueues(client_queues_, clock_).TrimMasterQueue();
      } else {
        dispatch_event_.Wait(kInitialiseRetry, stop);
      }
    } catch (...) {
      // The next pass starts normally.
      pass_errors_.ReportCurrent();
    }
    service_watchdog_.PassDone();
  }
  try {
    PostHint("Telvar service is terminating...");
  } catch (...) {
    pass_errors_.ReportCurrent();
  }
  // Drivers may take a while to allow shutdown; the engine keeps serving
  // them (deliveries, reads) until they do.
  for (;;) {
    bool done = true;
    try {
      done = Shutdown();
    } catch (...) {
      pass_errors_.ReportCurrent();
    }
    if (done) break;
    service_watchdog_.PassDone();
    dispatch_event_.Wait(kShutdownPause, std::stop_token());
  }
  // Everything the last cycles queued is handed over; the store thread
  // writes what the database takes within its deadline, then ends.
  store_writer_.Stop();
  ClearRunning(dispatch_list_.lock);
}

void TTelvarDispatcher::ReportInitialiseFailure(const std::string& reason) {
  if (reason == last_failure_) return;
  last_failure_ = reason;
  platform::WriteSystemLog("telvarengine", platform::LogLevel::kError, "initialisation failed, retrying: " + reason);
}

bool TTelvarDispatcher::OpenIntakeJournal() {
  if (intake_journal_) return true;
  TIntakeJournalSettings settings;
  settings.folder = home_ / kIntakeJournalFolder;
  std::string warning;
  settings.sync = IntakeSyncFromSetting(hive_->Read(platform::kTelvarSection, "IntakeSync"), warning);
  if (!warning.empty()) platform::WriteSystemLog("telvarengine", platform::LogLevel::kWarning, warning);
  std::string error;
  intake_journal_ = TIntakeJournal::Open(
      settings,
      [](std::string_view text) {
        platform::WriteSystemLog("telvarengine", platform::LogLevel::kError, text);
      },
      error);
  if (!intake_journal_) {
    // Without its journal the engine would answer for records it cannot
    // keep: it takes nothing in until the journal opens.
    ReportInitialiseFailure(error);
    return false;
  }
  return true;
}

void TTelvarDispatcher::ReplayIntakeJournal() {
  std::vector<TJournalRecord> records = intake_journal_->TakeRecovered();
  if (records.empty()) return;
  const TReplayCounts counts = ReplayJournal(std::move(records), dispatch_list_, *environment_,
                                             [this](const TTelvarMessage& message) {
                                               service_watchdog_.PassDone();
                                               return store_.HoldsMessage(message);
                                             });
  if (counts.replayed > 0) {
    platform::WriteSystemLog("telvarengine", platform::LogLevel::kWarning,
                             "intake journal: " + std::to_string(counts.replayed) +
                                 " records taken in before the last stop were not in the database and were posted "
                                 "again (" + std::to_string(counts.held) + " were)");
  }
}

bool TTelvarDispatcher::Initialise() {
  if (initialised_) return true;
  // 0. The intake journal: what was taken in before a crash comes back below.
  if (!OpenIntakeJournal()) return false;
  // 1. The configuration; nothing else starts without it.
  if (!properties_) {
    properties_ = std::make_unique<TProperties>(*hive_, home_, clock_);
  } else {
    properties_->Load();
  }
  if (!properties_->Loaded()) {
    ReportInitialiseFailure(properties_->LastError());
    return false;
  }
  last_failure_.clear();

  // 2-4. Drivers, recipients, heartbeat recipient.
  std::vector<TChannelCredential> credentials;
  LoadDriversAndRecipients(credentials);
  LoadHeartbeatRecipient();

  // 5. The local monitor's guards and the dispatch environment.
  schedules_ = std::make_unique<TPropertiesSchedules>(*properties_);
  monitor_schedules_ = std::make_unique<TPropertiesMonitorSchedules>(*properties_);
  drive_space_ = std::make_unique<TMappedDriveSpace>(*hive_);
  watchdog_ = std::make_unique<TWatchDog>(*monitor_schedules_, poster_, kWatchdogPeriodSeconds, clock_);
  drive_guard_ =
      std::make_unique<TDriveGuard>(poster_, properties_->DiskspaceCheckInterval(), *drive_space_, clock_);
  process_guard_ = std::make_unique<TProcessGuard>(*monitor_schedules_, poster_, kProcessGuardPeriodSeconds,
                                                   process_info_, clock_);
  environment_.reset(new TDispatchEnvironment{clock_, *schedules_, store_port_, outgoing_, client_queues_,
                                              &sequence_numbers_, &event_log_, watchdog_.get(),
                                              properties_->LocalMonitorCopyToEventLog()});
  environment_->intake_journal = intake_journal_.get();

  // 6-7. The dispatch tree, the drives and the processes.
  {
    TRecursiveLock lock(dispatch_list_.lock);
    try {
      BuildDispatchTree(credentials);
      for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (properties_->CheckDrive(letter)) {
          drive_guard_->AddDrive(std::string(1, letter), properties_->DriveErrorLevel(letter),
                                 properties_->DriveWarningLevel(letter));
        }
      }
      for (const std::string& name : properties_->LocalProcesses()) {
        process_guard_->AddProcess(name, kProcessAllowedAbsenceSeconds);
      }
    } catch (...) {
      // What was built stays; the engine runs with it.
      pass_errors_.ReportCurrent();
    }
  }
  for (const TChannelCredential& refused : credentials_.Assign(std::move(credentials))) {
    // Logged once per start: the list is built once.
    platform::WriteSystemLog(
        "telvarengine", platform::LogLevel::kError,
        "inter-engine channel " + (refused.number > 0 ? "R" + std::to_string(refused.number) : refused.code) +
            " (" + refused.username + ") is not registered: its user name or password is empty, or its sealed "
            "password cannot be opened with this machine's key");
  }

  // 8. The messages that were open when the engine stopped.
  poster_.Attach(environment_.get());
  http_poster_.Attach(environment_.get());
  Reintroduce();
  // 8a. What was taken in and not yet stored when the engine last ended,
  // before any driver, receiver or client can post.
  ReplayIntakeJournal();

  // 9. Actuators learn how many messages are open for them.
  for (const auto& recipient : recipients_.Items()) {
    if (recipient->Number() > 0 && recipient->driver != nullptr && recipient->driver->binder) {
      recipient->driver->binder->InitActuator(recipient->Number(), recipient->open_count);
    }
  }

  // 10-11. Driver threads and the HTTP receiver.
  StartDriverThreads();
  StartHttpReceiver();

  // 12-13.
  pipe_handler_.Attach(environment_.get());
  PostHint("Telvar service started");
  // From here on the store is its thread's; the start-up reads above were
  // the dispatcher's last use of it.
  store_writer_.Start();
  initialised_ = true;
  EngineMetrics().SetInitialised(true);
  return true;
}

void TTelvarDispatcher::LoadDriversAndRecipients(std::vector<TChannelCredential>& credentials) {
  properties_->ReadDrivers(drivers_, true);
  for (const auto& driver : drivers_.Items()) {
    if (driver->binder && !driver->binder->Loaded()) {
      platform::WriteSystemLog("telvarengine", platform::LogLevel::kError,
                               "driver " + driver->name + ": " + driver->binder->LastError());
    }
  }
  properties_->ReadRecipients(recipients_);
  for (const auto& recipient : recipients_.Items()) {
    recipient->driver = drivers_.Find(recipient->driver_id);
    if (recipient->Number() <= 0 || recipient->driver == nullptr) continue;
    if (recipient->driver->binder) {
      recipient->driver->binder->AddRecipient(recipient->Number(), recipient->properties_document);
    }
    if (IsNativeDriver(recipient->driver)) {
      credentials.push_back({recipient->Number(), "", recipient->name, recipient->password});
    }
  }
}

void TTelvarDispatcher::LoadHeartbeatRecipient() {
  if (!properties_->SendHeartbeats()) return;
  auto recipient = std::make_unique<TRecipient>();
  recipient->id = properties_->HeartbeatsRecipient();
  if (recipient->id.empty()) return;
  properties_->ReadRecipient(*recipient);
  recipient->driver = drivers_.Find(recipient->driver_id);
  if (recipient->driver == nullptr) return;  // nobody could carry the heartbeats
  heartbeat_interval_seconds_ = properties_->HeartbeatsInterval();
  heartbeat_recipient_ = std::move(recipient);
}

void TTelvarDispatcher::BuildDispatchTree(std::vector<TChannelCredential>& credentials) {
  TDispatchRootItem& root = *dispatch_list_.root;
  LoadDispatchTree(root, *properties_, drivers_, recipients_);
  for (const auto& child : root.Children()) {
    auto* monitor = static_cast<TDispatchItem*>(child.get());
    if (monitor == root.local_monitor) continue;
    RegisterMonitor(*monitor, credentials);
  }
}

void TTelvarDispatcher::RegisterMonitor(TDispatchItem& monitor, std::vector<TChannelCredential>& credentials) {
  TDriver* driver = monitor.MonitorDriver();
  if (driver != nullptr && driver->binder) RegisterMonitorWithDriver(*driver->binder, monitor);
  if (IsNativeDriver(driver)) credentials.push_back({0, monitor.code, monitor.name, monitor.password});
  if (monitor.watchdog) watchdog_->Watch(monitor.code, monitor.watchdog_timeout);
}

void TTelvarDispatcher::Reintroduce() {
  std::vector<TTelvarMessage> open;
  store_.LoadOpenMessages(open);  // on failure, what was read is reintroduced
  for (TTelvarMessage& stored : open) {
    stored.status = StatusKind(stored.status);
    const bool dispatching = stored.status != kKindSolved && stored.status != kKindCancelled &&
                             stored.type != kTypeHint;
    {
      TDispatchedMessages view(dispatch_list_, *environment_);
      view.Lock();
      auto message = std::make_unique<TDispatchMessage>(stored, telvar::Now(clock_));
      message->state = kDispatchActive;
      view.PlaceMessage(*message);
      TUIQueues(client_queues_, clock_).ShowToOperators(*message);
      stored.originname = message->originname;
      if (dispatching) dispatch_list_.messages.push_back(std::move(message));
    }
    std::vector<TTelvarMessage> history;
    store_.LoadDispatchHistory(stored.sequencenumber, stored.eventtime, history);
    for (TTelvarMessage& row : history) {
      row.type = stored.type;
      row.originname = stored.originname;
      TUIQueues(client_queues_, clock_).ShowToOperators(row);
      const bool sent_or_answered = row.status == kStatusNotification + kKindActionTaken ||
                                    row.status == kStatusNotification + kKindRejected ||
                                    row.status == kStatusDispatchedNotification;
      if (!sent_or_answered || (stored.type != kTypeError && stored.type != kTypeWarning)) continue;
      TDispatchedMessages view(dispatch_list_, *environment_);
      view.Lock();
      TDispatchMessage* message = view.FindBySequence(stored.sequencenumber);
      if (message == nullptr) continue;
      if (TDispatchRecord* record = message->FindRecord(row.recipientid)) {
        if (row.status == kStatusDispatchedNotification) ++record->sends;
      } else if (TLevelRecipient* level_recipient = LevelRecipientUpwards(message->level, row.recipientid)) {
        message->AddRecord(*level_recipient, row.msgtime);
      }
    }
    // Thousands of open messages, each with a query of its history, can take
    // longer than the service manager's watchdog period; each one done is
    // progress, while a query that hangs is not.
    service_watchdog_.PassDone();
    std::this_thread::yield();
  }
}

void TTelvarDispatcher::StartDriverThreads() {
  for (const auto& driver : drivers_.Items()) {
    try {
      driver_threads_.push_back(
          std::make_unique<TDriverThread>(*driver, dispatch_event_, dispatch_list_, *environment_));
    } catch (...) {
      // A thread that cannot be made leaves its driver idle; the others run.
      pass_errors_.ReportCurrent();
    }
  }
}

void TTelvarDispatcher::StartHttpReceiver() {
  try {
    auto receiver = std::make_unique<TTelvarHttpReceiver>(credentials_, http_poster_, clock_);
    if (receiver->Start(ReceiverSettingsFromHive(*hive_))) {
      http_receiver_ = std::move(receiver);
    } else {
      platform::WriteSystemLog("telvarengine", platform::LogLevel::kError,
                               "HTTP receiver not started: " + receiver->LastError());
    }
  } catch (...) {
    // The engine runs without the receiver.
    pass_errors_.ReportCurrent();
  }
}

void TTelvarDispatcher::PostHint(const std::string& text) {
  if (!environment_) return;
  TTelvarMessage hint(clock_);
  hint.type = kTypeHint;
  hint.eventtext = text;
  TDispatchedMessages(dispatch_list_, *environment_).Post(hint);
}

void TTelvarDispatcher::Cycle(bool full) {
  if (!environment_) return;
  try {
    SendHeartbeat();
  } catch (...) {
    pass_errors_.ReportCurrent();
  }
  try {
    HandleDelivered();
  } catch (...) {
    pass_errors_.ReportCurrent();
  }
  if (full) {
    std::array<std::int64_t, 5> open_by_type{};
    // Read before the pass: every record up to it is in the list now.
    const std::uint64_t reserved = intake_journal_ ? intake_journal_->LastReserved() : 0;
    passed_count_ = RunDispatchPass(dispatch_list_, *environment_, 0, &open_by_type);
    EngineMetrics().SetOpenMessages(open_by_type);
    if (intake_journal_) {
      store_writer_.QueueMark(intake_barrier_);
      intake_barrier_ = reserved;
    }
  } else {
    passed_count_ = RunDispatchPass(dispatch_list_, *environment_, passed_count_);
  }
  WakeDriversWithWork();
}

void TTelvarDispatcher::WakeDriversWithWork() {
  // Each driver thread has its own wake-up: only the threads whose records
  // wait are woken, each at once, however many drivers the site has.
  const std::vector<int> waiting = outgoing_.TakeDriversWithWork();
  if (waiting.empty()) return;
  for (const auto& thread : driver_threads_) {
    if (std::find(waiting.begin(), waiting.end(), thread->DriverNumber()) != waiting.end()) thread->Wake();
  }
}

void TTelvarDispatcher::PublishStoreFigures(const TMessageDatabase& store, std::size_t handed_over) {
  const TMessageDatabase::Figures& flushed = store.FlushFigures();
  TEngineMetrics::StoreFigures figures;
  figures.queue_length = static_cast<std::int64_t>(store.Pending().size() + handed_over);
  figures.rows_written = flushed.rows_written;
  figures.refusals = flushed.refusals;
  figures.last_write_ms = flushed.last_write_ms;
  // Before the store's first contact, the configuration it was loaded from
  // tells: it came from the same database (the store thread runs only once
  // the engine is initialised).
  figures.reachable = flushed.reachable.value_or(true);
  EngineMetrics().SetStore(figures);
}

void TTelvarDispatcher::SendHeartbeat() {
  if (!heartbeat_recipient_) return;
  const std::int64_t now = clock_.TickMs();
  const std::int64_t interval = static_cast<std::int64_t>(heartbeat_interval_seconds_) * 1000;
  if (now >= last_heartbeat_ms_ && now - last_heartbeat_ms_ < interval) return;
  last_heartbeat_ms_ = now;
  auto heartbeat = std::make_shared<TCommunicationMessage>(clock_);
  heartbeat->type = kTypeHeartbeat;
  heartbeat->driverid = heartbeat_recipient_->driver->Number();
  heartbeat->recipientid = heartbeat_recipient_->Number();
  heartbeat->recipient = heartbeat_recipient_->name;
  heartbeat->logondelivery = false;
  outgoing_.Add(std::move(heartbeat));
}

void TTelvarDispatcher::HandleDelivered() {
  // The records the drivers delivered, in the order delivered: the same
  // shared records the dispatch logic queued, shown and written as they are.
  for (const TSharedRecord& record : outgoing_.TakeDelivered()) {
    if (!record->logondelivery) continue;
    TUIQueues(client_queues_, clock_).ShowToOperators(record);
    store_writer_.QueueHistoryRecord(record);
  }
}

bool TTelvarDispatcher::Shutdown() {
  // No new work from outside while the drivers wind down.
  pipe_handler_.Attach(nullptr);
  poster_.Attach(nullptr);
  http_poster_.Attach(nullptr);
  EngineMetrics().SetInitialised(false);
  credentials_.Clear();
  if (http_receiver_) {
    http_receiver_->Stop();
    http_receiver_.reset();
  }
  bool any_running = false;
  {
    TRecursiveLock lock(dispatch_list_.lock);
    for (const auto& thread : driver_threads_) {
      if (thread->Running()) {
        thread->Terminate();  // ends the thread's wait at once
        any_running = true;
      }
    }
  }
  Cycle(true);  // the drivers' last deliveries are recorded
  if (any_running) return false;
  driver_threads_.clear();
  drivers_.Clear();  // shuts the driver modules down
  return true;
}

}  // namespace telvar
