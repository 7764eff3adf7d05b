/*
 * Runs the service path under systemd. Control signals arrive through a signalfd and states go out
 * through sd_notify. The engine runs as a child process and is restarted after a failure that came
 * late enough. Run reports start pending, lets Supervise start and watch the engine, and always
 * ends with a stopped report carrying the last logged error. HandleControl and Supervise share
 * stop_requested_ and engine_, so a stop arriving while the engine runs is forwarded to it as
 * SIGTERM and no new start follows.
 */
#include "service/service_runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "service/command_line.h"
#include "service/names.h"

namespace telvar::service {
namespace {

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

std::string CheckPointText(std::uint32_t check_point) {
  return " (check point " + std::to_string(check_point) + ")";
}

}  // namespace

int NotifyStatusChannel::Send(const std::string& fields) {
  int result = ::sd_notify(0, fields.c_str());
  if (result > 0) return 0;
  // sd_notify returns a positive value when it sent, 0 when no notification socket is set, and a
  // negative errno otherwise; each failure becomes a positive errno.
  return result == 0 ? ENOTCONN : -result;
}

SignalControls::SignalControls() {
  sigset_t set = ControlSignals();
  // The signals must be blocked before the signalfd is made, or they would still end the process
  // instead of being queued for reading.
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
    error_ = errno;
    return;
  }
  fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ < 0) error_ = errno;
}

SignalControls::~SignalControls() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<Control> SignalControls::Take() {
  std::vector<Control> controls;
  signalfd_siginfo info{};
  // The descriptor is nonblocking, so the loop drains every queued signal and stops at the first
  // read that does not return a whole record. SIGHUP asks for the status; SIGTERM and SIGINT ask
  // for a stop.
  while (fd_ >= 0) {
    ssize_t got = ::read(fd_, &info, sizeof info);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof info)) break;
    controls.push_back(info.ssi_signo == SIGHUP ? Control::kInterrogate : Control::kStop);
  }
  return controls;
}

EventLogWriter SystemEventLog() {
  return [](platform::LogLevel level, std::string_view text) {
    platform::WriteSystemLog(kServiceName, level, text);
  };
}

ServiceRunner::ServiceRunner(ServiceSetup setup) : setup_(std::move(setup)) {
  if (!setup_.event_log) setup_.event_log = SystemEventLog();
}

void ServiceRunner::EventLogError(int error, std::string_view text) {
  last_error_ = error;
  setup_.event_log(platform::LogLevel::kError,
                   std::string(kServiceName) + " error: " + std::to_string(error) + ": " + std::string(text));
}

bool ServiceRunner::ReportStatus(ServiceState state, int exit_code, std::uint32_t wait_hint_ms) {
  status_.state = state;
  status_.accepts_stop = state != ServiceState::kStartPending;
  status_.exit_code = exit_code;
  status_.wait_hint_ms = wait_hint_ms;
  // Pending states number their check points upward from the counter; running and stopped reset
  // the shown check point to 0.
  if (state == ServiceState::kRunning || state == ServiceState::kStopped) {
    status_.check_point = 0;
  } else {
    status_.check_point = check_point_counter_++;
  }

  std::string fields;
  const std::string name = kDisplayName;
  switch (state) {
    case ServiceState::kStartPending:
      fields = "STATUS=" + name + " start pending" + CheckPointText(status_.check_point);
      break;
    case ServiceState::kRunning:
      fields = "READY=1\nSTATUS=" + name + " running";
      break;
    case ServiceState::kStopPending:
      fields = "STOPPING=1\nSTATUS=" + name + " stop pending" + CheckPointText(status_.check_point);
      break;
    case ServiceState::kStopped:
      fields = "STATUS=" + name + " stopped";
      if (exit_code != 0) fields += "\nERRNO=" + std::to_string(exit_code);
      break;
  }
  // The wait hint is how long the manager must wait for the next report.
  if (wait_hint_ms > 0) fields += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(std::uint64_t{wait_hint_ms} * 1000);

  int error = setup_.status->Send(fields);
  if (error != 0) {
    EventLogError(error, "SetServiceStatus");
    return false;
  }
  return true;
}

void ServiceRunner::HandleControl(Control control) {
  if (control == Control::kInterrogate) {
    ReportStatus(status_.state, 0, 0);
    return;
  }
  stop_requested_ = true;
  ReportStatus(ServiceState::kStopPending, 0, 0);
  // engine_ is set only while a child runs, so a stop outside that window only marks the request,
  // and the loop exits before the next start.
  if (engine_ != nullptr) engine_->Signal(SIGTERM);
}

void ServiceRunner::TakeControls(ControlSource& controls) {
  for (Control control : controls.Take()) HandleControl(control);
}

int ServiceRunner::Run(ControlSource& controls) {
  if (ReportStatus(ServiceState::kStartPending, 0, 3000)) {
    Supervise(controls);
  } else {
    failed_ = true;
  }
  if (!ReportStatus(ServiceState::kStopped, last_error_, 0)) failed_ = true;
  return failed_ ? 1 : 0;
}

void ServiceRunner::Supervise(ControlSource& controls) {
  // Run has already reported start pending once; this second report advances the check point
  // before running is declared.
  if (!ReportStatus(ServiceState::kStartPending, 0, 3000) || !ReportStatus(ServiceState::kRunning, 0, 0)) {
    failed_ = true;
    return;
  }
  const std::vector<std::string> command = {setup_.engine_folder + "/" + kEngineProgram, kEngineSwitch};
  for (;;) {
    // A stop that came before this start is honoured: the engine is not
    // started (again) once the service is stopping.
    pollfd pending{controls.fd(), POLLIN, 0};
    if (::poll(&pending, 1, 0) > 0) TakeControls(controls);
    if (stop_requested_) return;

    const std::int64_t started_ms = setup_.clock->TickMs();
    int start_error = 0;
    std::unique_ptr<platform::ChildProcess> engine = platform::ChildProcess::Start(command, false, start_error);
    if (!engine) {
      EventLogError(start_error, "The engine " + command[0] + " could not be started.");
      failed_ = true;
      return;
    }
    engine_ = engine.get();
    while (!engine->Ended()) {
      pollfd fds[2] = {{controls.fd(), POLLIN, 0}, {engine->pidfd(), POLLIN, 0}};
      // Waits without a timeout until either a control signal or the engine's pidfd becomes
      // readable.
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno != EINTR) {
        // Nothing left to wait with: wait for the engine alone.
        engine->WaitFor(std::chrono::milliseconds(-1));
        break;
      }
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) TakeControls(controls);
      if (ready > 0 && (fds[1].revents & POLLIN) != 0) engine->WaitFor(std::chrono::milliseconds(0));
    }
    engine_ = nullptr;

    const int exit_code = engine->ExitCode().value_or(-1);
    const std::int64_t ran_ms = setup_.clock->TickMs() - started_ms;
    // A clean exit or a requested stop ends supervision without marking a failure.
    if (exit_code == 0 || stop_requested_) return;
    if (exit_code < 0) {  // its end could not be read: nothing to decide a restart on
      failed_ = true;
      return;
    }
    const std::string ran = "The engine ended with exit code " + std::to_string(exit_code) + " after " +
                            std::to_string(ran_ms / 1000) + " s";
    // An engine that dies within kRestartAfterMs of its start is treated as unable to run and is
    // not restarted, so a failing engine does not loop through restarts.
    if (ran_ms <= kRestartAfterMs) {
      setup_.event_log(platform::LogLevel::kError, ran + "; it is not started again.");
      failed_ = true;
      return;
    }
    setup_.event_log(platform::LogLevel::kWarning, ran + "; starting it again.");
  }
}

int RunServicePath(const ServiceSetup& setup, ControlSource& controls, int controls_error, std::ostream& out) {
  PrintUsage(out);
  out.flush();
  ServiceRunner runner(setup);
  // Under systemd the manager hands us its notification socket; without it
  // nobody takes the states, which is how the dispatcher call fails.
  const char* socket = std::getenv("NOTIFY_SOCKET");
  // Returns 0 here, unlike the control setup failure below, which returns 1.
  if (socket == nullptr || *socket == '\0') {
    runner.EventLogError(ENOTCONN, "StartServiceCtrlDispatcher failed.");
    return 0;
  }
  if (controls_error != 0) {
    runner.EventLogError(controls_error, "The stop control could not be set up.");
    return 1;
  }
  return runner.Run(controls);
}

}  // namespace telvar::service
