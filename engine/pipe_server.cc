#include "engine/pipe_server.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/error_once_log.h"
#include "engine/metrics/engine_metrics.h"
#include "engine/pipe_protocol.h"
#include "platform/home.h"
#include "platform/system_log.h"

namespace telvar {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A connection that arrived and waits for its request.
struct PendingConnection {
  std::unique_ptr<platform::LocalConnection> connection;
  SteadyClock::time_point deadline;
  pid_t peer_pid;
};

// A request that arrived, waiting for a worker.
struct PipeJob {
  std::unique_ptr<platform::LocalConnection> connection;
  TTelvarMessage request;
};

// The fixed set of threads that serve requests. Jobs not yet started when it
// stops are dropped (their clients see the connection closed).
class WorkerPool {
 public:
  // `done` is signalled when a job ends while the server waits for room
  // (see WaitingForRoom), not after every job: a wake-up per request costs
  // the server thread a context switch for nothing.
  WorkerPool(int count, std::function<void(PipeJob&)> serve, platform::WakeEvent& done)
      : serve_(std::move(serve)), done_(done) {
    for (int i = 0; i < (count > 0 ? count : 1); ++i) threads_.emplace_back([this] { Run(); });
  }
  ~WorkerPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      jobs_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  void Add(PipeJob job) {
    in_flight_.fetch_add(1);
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }
  // Jobs queued or being served.
  std::size_t InFlight() const { return in_flight_.load(); }
  // The server stopped accepting for lack of room: the next job to end wakes it.
  void WaitingForRoom(bool waiting) { waiting_for_room_.store(waiting); }

 private:
  void Run() {
    for (;;) {
      PipeJob job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        serve_(job);
      } catch (...) {
        // One failed request never ends a worker; its reason is logged once.
        request_errors_.ReportCurrent();
      }
      job.connection.reset();
      in_flight_.fetch_sub(1);
      if (waiting_for_room_.exchange(false)) done_.Signal();  // the server may accept again
    }
  }

  std::function<void(PipeJob&)> serve_;
  TErrorOnceLog request_errors_{"pipe request"};
  platform::WakeEvent& done_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<PipeJob> jobs_;  // guarded by mutex_
  bool stopping_ = false;     // guarded by mutex_
  std::atomic<std::size_t> in_flight_{0};
  std::atomic<bool> waiting_for_room_{false};
  std::vector<std::thread> threads_;
};

constexpr std::chrono::milliseconds kFirstAcceptPause{100};
constexpr std::chrono::milliseconds kLongestAcceptPause{2000};

int PollTimeout(const std::vector<PendingConnection>& pending, SteadyClock::time_point now) {
  if (pending.empty()) return -1;
  auto earliest = pending.front().deadline;
  for (const auto& entry : pending) earliest = std::min(earliest, entry.deadline);
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(earliest - now).count() + 1;
  return wait < 0 ? 0 : static_cast<int>(std::min<long long>(wait, 60000));
}

}  // namespace

bool PipeServerSettingsFromHive(const platform::SettingsHive& hive, const std::filesystem::path& home,
                                PipeServerSettings* settings, std::string* error) {
  settings->path = platform::EngineSocketPath(hive, home);
  settings->listen.group.reset();
  if (std::optional<std::string> group = hive.Read(platform::kTelvarSection, "PipeGroup"); group && !group->empty()) {
    std::string reason;
    settings->listen.group = platform::LookupGroup(*group, &reason);
    if (!settings->listen.group) {
      if (error != nullptr) *error = "PipeGroup: " + reason;
      return false;
    }
  }
  return true;
}

TTelvarPipeServer::TTelvarPipeServer(TDispatchList& dispatch_list,
                                     PipeRequestHandler* handler, std::optional<PipeServerSettings> settings)
    : dispatch_list_(dispatch_list), handler_(handler), settings_(std::move(settings)) {}

TTelvarPipeServer::~TTelvarPipeServer() {
  Terminate();
  Join();
}

bool TTelvarPipeServer::WaitUntilListening(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_mutex_);
  return state_changed_.wait_for(lock, timeout, [this] { return listening_; });
}

std::string TTelvarPipeServer::LastError() const {
  std::lock_guard lock(state_mutex_);
  return last_error_;
}

std::filesystem::path TTelvarPipeServer::Path() const {
  std::lock_guard lock(state_mutex_);
  return path_;
}

void TTelvarPipeServer::SetListening(bool listening, const std::filesystem::path& path, const std::string& error) {
  {
    std::lock_guard lock(state_mutex_);
    listening_ = listening;
    path_ = path;
    last_error_ = error;
  }
  state_changed_.notify_all();
}

void TTelvarPipeServer::Execute(std::stop_token stop) {
  try {
    Serve(stop);
  } catch (const std::exception& failure) {
    platform::WriteSystemLog("qarnTelvar", platform::LogLevel::kError,
                             std::string("The pipe server stopped: ") + failure.what());
  } catch (...) {
    platform::WriteSystemLog("qarnTelvar", platform::LogLevel::kError,
                             "The pipe server stopped: " + CurrentExceptionText());
  }
  SetListening(false, Path(), LastError());
  ClearRunning(dispatch_list_.lock);
}

void TTelvarPipeServer::Serve(std::stop_token stop) {
  platform::WakeEvent stop_event;
  std::stop_callback wake_on_stop(stop, [&stop_event] { stop_event.Signal(); });
  platform::WakeEvent worker_done;

  PipeServerSettings settings;
  std::unique_ptr<platform::LocalListener> listener;
  std::string reported_error;
  auto wait_a_second = [&] {
    pollfd entry{stop_event.fd(), POLLIN, 0};
    ::poll(&entry, 1, 1000);
  };
  while (!stop.stop_requested() && listener == nullptr) {
    std::string error;
    bool ready = true;
    if (settings_) {
      settings = *settings_;
    } else {
      const std::filesystem::path home = platform::InstallationHome();
      ready = PipeServerSettingsFromHive(*platform::OpenMachineHiveAt(home), home, &settings, &error);
    }
    if (ready) listener = platform::LocalListener::Listen(settings.path, settings.listen, &error);
    if (listener == nullptr) {
      if (error != reported_error) {  // once per reason, not every second
        platform::WriteSystemLog("qarnTelvar", platform::LogLevel::kError,
                                 "The local socket cannot be opened: " + error);
        reported_error = error;
      }
      SetListening(false, settings.path, error);
      wait_a_second();
    }
  }
  if (listener == nullptr) return;
  SetListening(true, settings.path, {});

  std::vector<PendingConnection> pending;
  TErrorOnceLog quick_errors("pipe request");
  // Serves one request on the calling thread.
  auto serve = [this, &settings](platform::LocalConnection& connection, TTelvarMessage request) {
    PipeRequestHandler* handler = handler_.load();
    ServeReadRequest(std::move(request), handler, [&](std::string_view answer) {
      std::string error;
      return connection.Send(answer, settings.answer_timeout, &error);
    });
    if (handler != nullptr) handler->RequestServed();
  };
  WorkerPool workers(
      settings.workers, [&serve](PipeJob& job) { serve(*job.connection, std::move(job.request)); }, worker_done);
  // A request that arrived: a post is answered here at once (one thread
  // fewer on the path of every alarm: the handler holds the dispatch list's
  // lock for the post alone, and a fresh connection's buffer always takes
  // the one answer, so the send does not wait); the other requests go to
  // the workers. A request that gets no answer closes its connection.
  auto take = [&](std::unique_ptr<platform::LocalConnection> connection, std::string_view text, pid_t peer) {
    std::optional<TTelvarMessage> request = ReadPipeRequest(text, peer);
    if (!request) return;
    if (IsQuickRequest(*request)) {
      try {
        serve(*connection, std::move(*request));
      } catch (...) {
        // As on a worker: one failed request never ends the server.
        quick_errors.ReportCurrent();
      }
      return;
    }
    workers.Add({std::move(connection), std::move(*request)});
  };

  // After a failed accept (no descriptor left: EMFILE, ENFILE) the listener
  // stays readable, so polling it again at once would spin; it is left out of
  // the poll for a pause that grows while the failures go on.
  std::chrono::milliseconds accept_pause = kFirstAcceptPause;
  std::optional<SteadyClock::time_point> accept_paused_until;
  std::string reported_accept_error;
  std::vector<pollfd> fds;
  while (!stop.stop_requested()) {
    if (accept_paused_until && SteadyClock::now() >= *accept_paused_until) accept_paused_until.reset();
    bool room = pending.size() + workers.InFlight() < settings.max_connections;
    if (!room) {
      // Announce the wait before looking again, so a job that ends in
      // between either is seen here or signals.
      workers.WaitingForRoom(true);
      room = pending.size() + workers.InFlight() < settings.max_connections;
      if (room) workers.WaitingForRoom(false);
    }
    const bool accepting = room && !accept_paused_until;
    fds.assign({{stop_event.fd(), POLLIN, 0}, {worker_done.fd(), POLLIN, 0}, {listener->fd(), static_cast<short>(accepting ? POLLIN : 0), 0}});
    for (const auto& entry : pending) fds.push_back({entry.connection->fd(), POLLIN, 0});
    int timeout = PollTimeout(pending, SteadyClock::now());
    if (accept_paused_until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*accept_paused_until -
                                                                              SteadyClock::now()).count() + 1;
      timeout = timeout < 0 ? static_cast<int>(std::max<long long>(left, 0))
                            : std::min(timeout, static_cast<int>(std::max<long long>(left, 0)));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) worker_done.Clear();

    const auto now = SteadyClock::now();
    std::vector<PendingConnection> still_waiting;
    still_waiting.reserve(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
      PendingConnection& entry = pending[i];
      if (fds[3 + i].revents != 0) {
        std::string request, error;
        auto status = entry.connection->Receive(&request, kPipeMessageMax, std::chrono::milliseconds(0), nullptr, &error);
        if (status == platform::LocalReceiveStatus::kMessage) {
          take(std::move(entry.connection), request, entry.peer_pid);
          continue;
        }
        if (status != platform::LocalReceiveStatus::kTimedOut) continue;  // closed or failed: drop it
      }
      if (now >= entry.deadline) continue;  // nothing within the pipe's time-out
      still_waiting.push_back(std::move(entry));
    }
    pending = std::move(still_waiting);

    if ((fds[2].revents & POLLIN) != 0) {
      while (pending.size() + workers.InFlight() < settings.max_connections) {
        std::string error;
        std::unique_ptr<platform::LocalConnection> connection = listener->TryAccept(&error);
        if (connection == nullptr) {
          if (!error.empty()) {
            if (error != reported_accept_error) {  // once per reason, not every pause
              platform::WriteSystemLog("qarnTelvar", platform::LogLevel::kError, "The local socket: " + error);
              reported_accept_error = error;
            }
            accept_paused_until = SteadyClock::now() + accept_pause;
            accept_pause = std::min(accept_pause * 2, kLongestAcceptPause);
          }
          break;
        }
        accept_pause = kFirstAcceptPause;
        reported_accept_error.clear();
        const pid_t peer = connection->PeerPid();
        // A client usually sends its request right after connecting: take
        // it at once rather than after another round through poll.
        std::string request;
        if (connection->Receive(&request, kPipeMessageMax, std::chrono::milliseconds(0), nullptr, &error) ==
            platform::LocalReceiveStatus::kMessage) {
          take(std::move(connection), request, peer);
          continue;
        }
        pending.push_back({std::move(connection), now + settings.request_timeout, peer});
      }
    }
    EngineMetrics().SetSocketConnections(static_cast<std::int64_t>(pending.size() + workers.InFlight()));
  }
  EngineMetrics().SetSocketConnections(0);
}

}  // namespace telvar
