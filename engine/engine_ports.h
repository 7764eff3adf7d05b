#pragma once
// The engine's parts plugged into the ports of its dispatch logic and of its
// receivers: the message store, the system log, the poster through which the
// local monitor and the HTTP receiver post, and the handler behind the local
// socket. Each adapter is small and owns nothing it adapts.
#include <atomic>
#include <memory>
#include <optional>

#include "engine/dispatch_ports.h"
#include "engine/http/message_request.h"
#include "engine/metrics/engine_metrics.h"
#include "engine/monitor/monitor_ports.h"
#include "engine/pipe_request_handler.h"
#include "engine/auto_reset_event.h"
#include "engine/shared_lists.h"
#include "engine/store/message_database.h"
#include "engine/store/store_writer.h"

namespace telvar {

// The message store as the dispatch logic sees it: each write is handed to
// the store's own thread, never waiting on the database.
class TStorePort final : public TMessageStorePort {
 public:
  explicit TStorePort(TStoreWriter& writer) : writer_(writer) {}
  void QueueAddMessage(const TSharedRecord& message) override { writer_.QueueAddMessage(message); }
  void QueueUpdateMessage(const TSharedRecord& message) override { writer_.QueueUpdateMessage(message); }
  void QueueHistoryRecord(const TSharedRecord& record) override { writer_.QueueHistoryRecord(record); }

 private:
  TStoreWriter& writer_;
};

// New errors and warnings copied to the system log under "qarnTelvar", the
// text cut to 255 bytes; failures are ignored.
class TSystemEventLog final : public TEventLogPort {
 public:
  void Write(std::string_view text, int type, int category) override;
};

// Posts into the dispatch list from any thread and wakes the dispatcher, so
// a record from a local program or another engine is dispatched at once
// rather than at the next 100 ms tick. Until Attach, every post is declined.
// Each post is counted in the engine's figures under the poster's source.
class TDispatchPoster final : public TIncomingList, public MessagePoster {
 public:
  TDispatchPoster(TDispatchList& list, TAutoResetEvent& dispatch_event,
                  TMessageSource source = TMessageSource::kLocalMonitor)
      : list_(list), dispatch_event_(dispatch_event), source_(source) {}
  // The environment must outlive every later post; null detaches.
  void Attach(const TDispatchEnvironment* environment) { environment_.store(environment); }
  bool Post(TTelvarMessage& record) override;
  // Posts without waking the dispatcher; the caller wakes it (Wake) once it
  // has answered its sender.
  bool PostQuietly(TTelvarMessage& record) { return PostQuietly(record, source_); }
  bool PostQuietly(TTelvarMessage& record, TMessageSource source);
  void Wake() { dispatch_event_.Set(); }

 private:
  TDispatchList& list_;
  TAutoResetEvent& dispatch_event_;
  TMessageSource source_;
  std::atomic<const TDispatchEnvironment*> environment_{nullptr};
};

// The local socket's requests served from the dispatch list and the operator
// queues. Answers nothing until Attach (an engine that is not initialised).
class TDispatchPipeHandler final : public PipeRequestHandler {
 public:
  TDispatchPipeHandler(TDispatchList& list, TClientQueueList& client_queues, TDispatchPoster& poster,
                       const platform::Clock& clock)
      : list_(list), client_queues_(client_queues), poster_(poster), clock_(clock) {}
  void Attach(const TDispatchEnvironment* environment) { environment_.store(environment); }

  std::optional<TTelvarMessage> Accept(TTelvarMessage request) override;
  std::optional<TTelvarMessage> Query(const TTelvarMessage& request) override;
  std::unique_ptr<PipeClientQueue> OpenClientQueue(int process_number) override;
  // Wakes the dispatcher for the record just accepted, after its answer left.
  void RequestServed() override;

 private:
  TDispatchList& list_;
  TClientQueueList& client_queues_;
  TDispatchPoster& poster_;
  const platform::Clock& clock_;
  std::atomic<const TDispatchEnvironment*> environment_{nullptr};
};

}  // namespace telvar
