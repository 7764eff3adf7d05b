#pragma once
// `TTelvarDispatcher`: the engine's central thread. It initialises the
// engine's working state (configuration, drivers, recipients, the dispatch
// tree with the local monitor, the stored messages, the driver threads and
// the HTTP receiver), then runs the dispatch cycle: heartbeats out,
// delivered copies recorded, every message under dispatch advanced one step,
// the local monitor's checks, the operator queues kept small. The store's
// writes are handed to the store's own thread (TStoreWriter), which the
// dispatcher starts once initialised and stops, after letting it write what
// it can, as its last step. On termination it winds everything down in order and, as its last
// act, clears its running flag under the dispatch list's lock.
//
// Initialisation is retried every second until the configuration loads; the
// engine meanwhile answers no posts. Under a service manager with a watchdog,
// every pass of the loop (initialising, cycling or shutting down) and every
// message reintroduced at start feeds it. It owns everything it creates; the
// lists belong to the engine process.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/config/properties.h"
#include "engine/driver_thread.h"
#include "engine/engine_ports.h"
#include "engine/engine_thread.h"
#include "engine/error_once_log.h"
#include "engine/outgoing_queues.h"
#include "engine/http/channel_credentials.h"
#include "engine/http/http_receiver.h"
#include "engine/intake/intake_journal.h"
#include "engine/monitor/drive_guard.h"
#include "engine/monitor/process_guard.h"
#include "engine/monitor/watch_dog.h"
#include "engine/auto_reset_event.h"
#include "engine/sequence_numbers.h"
#include "engine/service_watchdog.h"
#include "engine/shared_lists.h"
#include "engine/store/message_database.h"
#include "platform/clock.h"
#include "platform/hive.h"

namespace telvar {

class TTelvarDispatcher : public TEngineThread {
 public:
  // A suspended thread working in the installation home (machine hive,
  // database, driver modules from the program folder). The lists and the
  // clock must outlive it.
  TTelvarDispatcher(TDispatchList& dispatch_list, TClientQueueList& client_queues,
                    const platform::Clock& clock = platform::SystemClock());
  ~TTelvarDispatcher() override;

  // Serves the local socket; answers nothing until initialised. Lives as
  // long as the dispatcher.
  PipeRequestHandler& PipeHandler() { return pipe_handler_; }

 protected:
  void Execute(std::stop_token stop) override;

 private:
  bool Initialise();
  bool OpenIntakeJournal();
  void ReplayIntakeJournal();
  void LoadDriversAndRecipients(std::vector<TChannelCredential>& credentials);
  void LoadHeartbeatRecipient();
  void BuildDispatchTree(std::vector<TChannelCredential>& credentials) REQUIRES(dispatch_list_.lock);
  void RegisterMonitor(TDispatchItem& monitor, std::vector<TChannelCredential>& credentials);
  void Reintroduce();
  void StartDriverThreads();
  void StartHttpReceiver();
  void PostHint(const std::string& text);

  // A full cycle steps every message under dispatch; otherwise only those
  // that arrived since the last pass.
  void Cycle(bool full);
  void SendHeartbeat();
  void HandleDelivered();
  bool Shutdown();
  void ReportInitialiseFailure(const std::string& reason);
  // On the store thread, after each of its passes.
  void PublishStoreFigures(const TMessageDatabase& store, std::size_t handed_over);
  // Wakes the driver threads that got records since the last cycle.
  void WakeDriversWithWork();

  TDispatchList& dispatch_list_;
  TClientQueueList& client_queues_;
  const platform::Clock& clock_;
  std::filesystem::path home_;
  std::unique_ptr<platform::SettingsHive> hive_;

  bool initialised_ = false;
  std::size_t passed_count_ = 0;         // messages in the list after the last pass
  std::int64_t last_full_pass_ms_ = 0;   // tick of the last full pass
  std::string last_failure_;  // reported once per distinct reason
  TErrorOnceLog pass_errors_{"dispatcher pass"};

  // Opened once, at the first initialisation; its records are replayed then.
  std::unique_ptr<TIntakeJournal> intake_journal_;
  // The journal's last position before the previous full pass: every record
  // up to it has had two full passes (a reply takes two steps to reach the
  // store) once the current pass ends.
  std::uint64_t intake_barrier_ = 0;
  TMessageDatabase store_;  // the dispatcher's until the writer starts, then the writer's thread's
  TErrorOnceLog store_errors_{"store pass"};
  TStoreWriter store_writer_;
  TStorePort store_port_{store_writer_};
  TSystemEventLog event_log_;
  TDeferredSequenceNumbers sequence_numbers_;
  TOutgoingQueues outgoing_;
  TAutoResetEvent dispatch_event_;  // pulsed by driver threads and posts; waited on here
  TDispatchPoster poster_{dispatch_list_, dispatch_event_};  // the local monitor's
  TDispatchPoster http_poster_{dispatch_list_, dispatch_event_, TMessageSource::kHttp};
  TDispatchPipeHandler pipe_handler_;
  // Fed after every pass of the loop, while initialising and shutting down too.
  TServiceWatchdog service_watchdog_;

  std::unique_ptr<TProperties> properties_;
  TDriverList drivers_;
  TRecipientList recipients_;
  std::unique_ptr<TRecipient> heartbeat_recipient_;
  int heartbeat_interval_seconds_ = 60;
  std::int64_t last_heartbeat_ms_ = 0;

  std::unique_ptr<TPropertiesSchedules> schedules_;
  std::unique_ptr<TPropertiesMonitorSchedules> monitor_schedules_;
  std::unique_ptr<TDispatchEnvironment> environment_;
  std::unique_ptr<TMappedDriveSpace> drive_space_;
  TProcessInfo process_info_;
  std::unique_ptr<TWatchDog> watchdog_;
  std::unique_ptr<TDriveGuard> drive_guard_;
  std::unique_ptr<TProcessGuard> process_guard_;

  TChannelCredentials credentials_;
  std::unique_ptr<TTelvarHttpReceiver> http_receiver_;
  std::vector<std::unique_ptr<TDriverThread>> driver_threads_;
};

}  // namespace telvar
