#pragma once
// A stand-in for the engine's local socket that answers each request with the
// next scripted answer (answer 50, "nothing waiting", once the script is
// used up), so a window test decides exactly what the display receives.
#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/message.h"
#include "platform/local_socket.h"

namespace telvar::display::testing {

class ScriptedEngine {
 public:
  explicit ScriptedEngine(const std::filesystem::path& path);
  ~ScriptedEngine();
  ScriptedEngine(const ScriptedEngine&) = delete;
  ScriptedEngine& operator=(const ScriptedEngine&) = delete;

  // Answer 51 (a queue was made for the display).
  void PushQueueCreated();
  // Answer 49 carrying `record`.
  void PushRecord(TTelvarMessage record);
  // Any bytes as the next answer.
  void PushText(std::string text);
  // Answers still to give.
  std::size_t Pending() const;
  int Requests() const { return requests_; }

 private:
  void Serve();

  std::unique_ptr<platform::LocalListener> listener_;
  platform::WakeEvent stop_;
  mutable std::mutex mutex_;
  std::deque<std::string> answers_;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace telvar::display::testing
