#pragma once
// The service path: reports the service's states to systemd and supervises
// the engine, which runs as a child process.
//
// States are reported in this order: start pending twice (3000 ms hint),
// running, after a stop request stop pending, and finally stopped. Between
// running and stopped the engine may be started several times: it is started
// again only when it ran more than 5 minutes (measured on the monotonic
// clock, so a change of the system time or of daylight saving cannot decide
// it) and ended with a code other than 0, and no stop was requested.
//
// Threads: everything runs on the thread that calls Run, which also takes
// the controls (stop, interrogate) from a ControlSource; nothing is shared
// with other threads, so nothing is locked. HandleControl may be called
// directly only while Run is not running.
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/system_log.h"
#include "platform/child_process.h"

namespace telvar::service {

enum class ServiceState { kStopped, kStartPending, kStopPending, kRunning };
enum class Control { kStop, kInterrogate };

// Where the service's states go. Send returns 0 or an errno value.
class StatusChannel {
 public:
  virtual ~StatusChannel() = default;
  virtual int Send(const std::string& fields) = 0;
};

// sd_notify to $NOTIFY_SOCKET; a missing socket is an error (ENOTCONN).
class NotifyStatusChannel final : public StatusChannel {
 public:
  int Send(const std::string& fields) override;
};

// Controls of the service manager: a descriptor that becomes readable when
// controls wait, and the controls taken from it.
class ControlSource {
 public:
  virtual ~ControlSource() = default;
  virtual int fd() const = 0;
  virtual std::vector<Control> Take() = 0;
};

// The system's controls: SIGTERM and SIGINT stop the service, SIGHUP asks for
// its state. Construct it on the main thread before any other thread starts:
// it blocks these signals so that only the signalfd takes them.
class SignalControls final : public ControlSource {
 public:
  SignalControls();
  ~SignalControls() override;
  SignalControls(const SignalControls&) = delete;
  SignalControls& operator=(const SignalControls&) = delete;
  // errno of a failed set-up; 0 when the controls can be taken.
  int error() const { return error_; }
  int fd() const override { return fd_; }
  std::vector<Control> Take() override;

 private:
  int fd_ = -1;
  int error_ = 0;
};

// The status record as the service reports it.
struct ServiceStatus {
  ServiceState state = ServiceState::kStopped;
  bool accepts_stop = false;  // false while start is pending
  int exit_code = 0;          // errno-style code reported with the state
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint_ms = 0;
};

using EventLogWriter = std::function<void(platform::LogLevel, std::string_view)>;
// Writes to syslog under the service name.
EventLogWriter SystemEventLog();

struct ServiceSetup {
  std::string engine_folder;               // the wrapper's own folder
  const platform::Clock* clock = nullptr;  // not owned
  StatusChannel* status = nullptr;         // not owned
  EventLogWriter event_log;
};

class ServiceRunner {
 public:
  // The engine is started again when it ran longer than this.
  static constexpr std::int64_t kRestartAfterMs = 5 * 60 * 1000;

  explicit ServiceRunner(ServiceSetup setup);

  // Service main: reports start pending, supervises the engine until it ends
  // for good and reports stopped. Returns the process exit code: 0 when the
  // service stopped on request or the engine ended with 0; 1 when the engine
  // failed and is not started again, could not be started, or a state could
  // not be reported (so systemd shows the unit as failed).
  int Run(ControlSource& controls);

  // The control handler. Stop: report stop pending and hand SIGTERM (the
  // engine's quit message) to a running engine. Interrogate: report the
  // current state again.
  void HandleControl(Control control);

  const ServiceStatus& status() const { return status_; }
  int last_error() const { return last_error_; }

  // Writes an error entry "<service> error: <code>: <text>" after recording
  // `error` as the last error.
  void EventLogError(int error, std::string_view text);

 private:
  bool ReportStatus(ServiceState state, int exit_code, std::uint32_t wait_hint_ms);
  void Supervise(ControlSource& controls);
  void TakeControls(ControlSource& controls);

  ServiceSetup setup_;
  ServiceStatus status_;
  std::uint32_t check_point_counter_ = 1;
  int last_error_ = 0;
  bool stop_requested_ = false;
  bool failed_ = false;
  platform::ChildProcess* engine_ = nullptr;  // the running engine, owned by Supervise
};

// The program's service path: prints the usage lines and the notice, then
// runs the service when systemd started us ($NOTIFY_SOCKET set). Without it
// there is no manager to serve: the event log gets "StartServiceCtrlDispatcher
// failed." and the result is 0. `controls_error` is the errno of a control
// source that could not be set up.
int RunServicePath(const ServiceSetup& setup, ControlSource& controls, int controls_error, std::ostream& out);

}  // namespace telvar::service
