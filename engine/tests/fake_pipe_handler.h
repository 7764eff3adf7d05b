#pragma once
// A stand-in for the engine's dispatch logic behind the local socket, for
// tests and benchmarks of the pipe server and its clients. It records every
// posted record, numbers new messages from 1, answers queries from the
// messages it numbered and keeps operator queues per process number.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "engine/pipe_request_handler.h"

namespace telvar::testing {

class FakePipeHandler final : public PipeRequestHandler {
 public:
  // While false, posts are declined (an engine that is not initialised).
  void SetAccepting(bool accepting) {
    std::lock_guard lock(mutex_);
    accepting_ = accepting;
  }
  // Called (outside the handler's lock) before each post is looked at.
  void SetBeforeAccept(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    before_accept_ = std::move(hook);
  }
  // Called (outside the handler's lock) before each fetch opens its queue.
  void SetBeforeFetch(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    before_fetch_ = std::move(hook);
  }
  // Adds a record to the queue of a client (made when missing, marked as not new).
  void Queue(int process_number, const TTelvarMessage& record) {
    std::lock_guard lock(mutex_);
    Client& client = clients_[process_number];
    client.seen = true;
    client.records.push_back(record);
  }
  std::size_t QueueLength(int process_number) {
    std::lock_guard lock(mutex_);
    return clients_[process_number].records.size();
  }
  std::vector<TTelvarMessage> Posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  // Waits until at least `count` records were posted.
  bool WaitForPosted(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return posted_.size() >= count; });
  }
  void ClearPosted() {
    std::lock_guard lock(mutex_);
    posted_.clear();
  }

  std::optional<TTelvarMessage> Accept(TTelvarMessage request) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = before_accept_;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    posted_.push_back(request);
    changed_.notify_all();
    if (!accepting_) return std::nullopt;
    if (request.status == kStatusNew && request.sequencenumber < 1 && request.type != kTypeHeartbeat) {
      request.sequencenumber = next_number_;
      next_number_ = next_number_ % 9999 + 1;
      open_[request.sequencenumber] = request;
    }
    return request;
  }

  std::optional<TTelvarMessage> Query(const TTelvarMessage& request) override {
    std::lock_guard lock(mutex_);
    auto found = open_.find(request.sequencenumber);
    if (found == open_.end()) return std::nullopt;
    return found->second;
  }

  std::unique_ptr<PipeClientQueue> OpenClientQueue(int process_number) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = before_fetch_;
    }
    if (hook) hook();
    std::unique_lock lock(mutex_);
    Client& client = clients_[process_number];
    const bool created = !client.seen;
    client.seen = true;
    return std::make_unique<LockedQueue>(std::move(lock), client, created);
  }

 private:
  struct Client {
    bool seen = false;
    std::deque<TTelvarMessage> records;
  };
  class LockedQueue final : public PipeClientQueue {
   public:
    LockedQueue(std::unique_lock<std::mutex> lock, Client& client, bool created)
        : lock_(std::move(lock)), client_(client), created_(created) {}
    bool Created() const override { return created_; }
    const TTelvarMessage* First() const override {
      return client_.records.empty() ? nullptr : &client_.records.front();
    }
    void RemoveFirst() override {
      if (!client_.records.empty()) client_.records.pop_front();
    }

   private:
    std::unique_lock<std::mutex> lock_;
    Client& client_;
    bool created_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  bool accepting_ = true;
  std::function<void()> before_accept_;
  std::function<void()> before_fetch_;
  int next_number_ = 1;
  std::vector<TTelvarMessage> posted_;
  std::map<int, TTelvarMessage> open_;
  std::map<int, Client> clients_;
};

}  // namespace telvar::testing
