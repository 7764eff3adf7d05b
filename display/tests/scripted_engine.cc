/*
 * Listens on a local socket on a background thread and answers each request with the next queued
 * text. PushQueueCreated and PushRecord stamp this process's id and an action before queueing.
 * When the queue is empty, Serve echoes the request back as queue-empty. The destructor signals
 * stop and joins the thread.
 */
#include "display/tests/scripted_engine.h"

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace telvar::display::testing {

ScriptedEngine::ScriptedEngine(const std::filesystem::path& path) {
  std::string error;
  listener_ = platform::LocalListener::Listen(path, {}, &error);
  // Failure throws before the thread starts, so Serve always has a listener.
  if (!listener_) throw std::runtime_error("cannot listen on " + path.string() + ": " + error);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedEngine::~ScriptedEngine() {
  // Signal wakes the poll in Serve. Joining is required before the thread member is destroyed.
  stop_.Signal();
  thread_.join();
}

void ScriptedEngine::PushQueueCreated() {
  TTelvarMessage record;
  record.pipepid = ::getpid();  // answers carry the requester's id: the display runs in the test
  record.pipeaction = kPipeQueueCreated;
  PushText(ToPipeText(record));
}

void ScriptedEngine::PushRecord(TTelvarMessage record) {
  record.pipepid = ::getpid();
  record.pipeaction = kPipeFetchRecord;
  PushText(ToPipeText(record));
}

void ScriptedEngine::PushText(std::string text) {
  // Serve pops answers on its own thread, so every access holds mutex_.
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(text));
}

std::size_t ScriptedEngine::Pending() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

void ScriptedEngine::Serve() {
  using namespace std::chrono_literals;
  for (;;) {
    pollfd fds[2] = {{listener_->fd(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Stop is checked before the listener, so no connection is served after shutdown starts.
    if (fds[1].revents != 0) return;
    std::string error;
    std::unique_ptr<platform::LocalConnection> connection = listener_->TryAccept(&error);
    if (!connection) continue;
    std::string request_text;
    // Anything other than a whole message of at most 4095 bytes within 2 s drops the connection
    // unanswered and uncounted.
    if (connection->Receive(&request_text, 4095, 2s, nullptr, &error) != platform::LocalReceiveStatus::kMessage) {
      continue;
    }
    TTelvarMessage request;
    FromPipeText(request, request_text);
    std::string answer;
    {
      std::lock_guard lock(mutex_);
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    // An empty pushed text is also replaced by the queue-empty echo.
    if (answer.empty()) {
      request.pipeaction = kPipeQueueEmpty;
      answer = ToPipeText(request);
    }
    connection->Send(answer, 2s, &error);
    ++requests_;
  }
}

}  // namespace telvar::display::testing
