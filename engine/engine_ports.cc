#include "engine/engine_ports.h"

#include "engine/dispatched_messages.h"
#include "engine/intake/journaled_post.h"
#include "engine/out_queue.h"
#include "engine/ui_queues.h"
#include "platform/system_log.h"

namespace telvar {

namespace {

constexpr std::size_t kEventLogTextLimit = 255;

// One client's queue, locked for one fetch.
class LockedClientQueue final : public PipeClientQueue {
 public:
  LockedClientQueue(TMessageQueue& queue, bool created, const platform::Clock& clock)
      : guard_(queue, clock), created_(created) {
    guard_.Lock();
  }
  bool Created() const override { return created_; }
  const TTelvarMessage* First() const override { return const_cast<TOutQueue&>(guard_).First(); }
  void RemoveFirst() override {
    if (guard_.First() != nullptr) guard_.RemoveFirst();
  }

 private:
  TOutQueue guard_;
  bool created_;
};

}  // namespace

void TSystemEventLog::Write(std::string_view text, int type, int category) {
  (void)category;  // the system log has no categories
  platform::WriteSystemLog("qarnTelvar", type == kTypeError ? platform::LogLevel::kError : platform::LogLevel::kWarning,
                           text.substr(0, kEventLogTextLimit));
}

bool TDispatchPoster::Post(TTelvarMessage& record) {
  bool accepted = PostQuietly(record);
  if (accepted) Wake();
  return accepted;
}

bool TDispatchPoster::PostQuietly(TTelvarMessage& record, TMessageSource source) {
  const TDispatchEnvironment* environment = environment_.load();
  const bool accepted = environment != nullptr && PostAndJournal(list_, *environment, record);
  EngineMetrics().CountPost(source, accepted, record.status);
  return accepted;
}

namespace {
// Set by Accept on the worker thread that serves the request.
thread_local bool accepted_on_this_thread = false;
}  // namespace

std::optional<TTelvarMessage> TDispatchPipeHandler::Accept(TTelvarMessage request) {
  if (environment_.load() == nullptr) {
    EngineMetrics().CountPost(TMessageSource::kSocket, false, request.status);
    return std::nullopt;
  }
  if (!poster_.PostQuietly(request, TMessageSource::kSocket)) return std::nullopt;
  accepted_on_this_thread = true;
  return request;
}

void TDispatchPipeHandler::RequestServed() {
  if (!accepted_on_this_thread) return;
  accepted_on_this_thread = false;
  poster_.Wake();
}

std::optional<TTelvarMessage> TDispatchPipeHandler::Query(const TTelvarMessage& request) {
  const TDispatchEnvironment* environment = environment_.load();
  if (environment == nullptr) return std::nullopt;
  // No message ever carries number 0: the query for it asks whether the
  // engine is initialised, and is answered without the dispatch list's lock
  // so that a busy dispatcher cannot make a health check time out.
  if (request.sequencenumber == 0) return request;
  TDispatchedMessages view(list_, *environment);
  view.Lock();
  const TDispatchMessage* message = view.FindMessage(request);
  if (message == nullptr) return std::nullopt;
  return TTelvarMessage(static_cast<const TTelvarMessage&>(*message));
}

std::unique_ptr<PipeClientQueue> TDispatchPipeHandler::OpenClientQueue(int process_number) {
  if (environment_.load() == nullptr) return nullptr;
  TUIQueues::ClientQueue client = TUIQueues(client_queues_, clock_).GetClientQueue(process_number);
  if (client.queue == nullptr) return nullptr;
  return std::make_unique<LockedClientQueue>(*client.queue, client.created, clock_);
}

}  // namespace telvar
