#pragma once
// `TTelvarPipeServer`: serves local clients on the engine's local socket, one
// request and at most one answer per connection (engine/pipe_protocol.h).
//
// Threads: the server thread accepts connections and waits for their
// requests (many at once, in one poll). It answers a post (16) itself, at
// once; a fixed pool of worker threads serves the other requests that
// arrived (queries and fetches, which may walk a list). So a flood of clients costs file descriptors up
// to a bound, never threads: beyond `max_connections` the server stops
// accepting, the kernel backlog fills and clients wait as for a busy pipe.
// A connection that sends nothing within `request_timeout` is closed.
//
// Stop: Terminate() wakes the server thread at once (no client connection is
// needed); it stops its workers, closes every connection, removes the socket
// file and, as its last act, clears its running flag under the dispatch
// list's lock, the lock the stop sequence reads it with.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "engine/engine_thread.h"
#include "engine/pipe_request_handler.h"
#include "engine/shared_lists.h"
#include "platform/hive.h"
#include "platform/local_socket.h"

namespace telvar {

struct PipeServerSettings {
  std::filesystem::path path;             // the socket file
  platform::LocalListenOptions listen;    // mode 0660, group, backlog
  int workers = 4;                        // threads that serve requests
  std::size_t max_connections = 256;      // accepted and not yet served
  std::chrono::milliseconds request_timeout{4000};  // the pipe's default time-out
  std::chrono::milliseconds answer_timeout{4000};
};

// The socket path is machine-hive value `PipePath` (relative paths are taken
// from `home`), default home/otvpipe; the socket group is `PipeGroup` (a name
// or number), default the engine's own group. False with the reason in
// *error when `PipeGroup` names no group.
bool PipeServerSettingsFromHive(const platform::SettingsHive& hive, const std::filesystem::path& home,
                                PipeServerSettings* settings, std::string* error);

class TTelvarPipeServer : public TEngineThread {
 public:
  // Without settings the server reads them from the machine hive of the
  // installation home when it starts. A null handler answers nothing, as an
  // engine that is not initialised.
  TTelvarPipeServer(TDispatchList& dispatch_list, PipeRequestHandler* handler = nullptr, std::optional<PipeServerSettings> settings = std::nullopt);
  ~TTelvarPipeServer() override;

  // Plugs in (or removes) the dispatch logic; requests served afterwards use
  // it. The handler must outlive the server or be removed first.
  void SetHandler(PipeRequestHandler* handler) { handler_.store(handler); }
  // Waits until the socket accepts connections; false when the deadline passed.
  bool WaitUntilListening(std::chrono::milliseconds timeout) const;
  // Why the socket could not be opened (the server retries every second).
  std::string LastError() const;
  std::filesystem::path Path() const;

 protected:
  void Execute(std::stop_token stop) override;

 private:
  void Serve(std::stop_token stop);
  void SetListening(bool listening, const std::filesystem::path& path, const std::string& error);

  TDispatchList& dispatch_list_;
  std::atomic<PipeRequestHandler*> handler_;
  std::optional<PipeServerSettings> settings_;

  mutable std::mutex state_mutex_;
  mutable std::condition_variable state_changed_;
  bool listening_ = false;       // guarded by state_mutex_
  std::filesystem::path path_;   // guarded by state_mutex_
  std::string last_error_;       // guarded by state_mutex_
};

}  // namespace telvar
