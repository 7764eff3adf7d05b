#pragma once
// Where the dispatch list keeps "LastSequenceNumber" (machine hive, section
// platform::kTelvarSection) so that numbering goes on after a restart.
//
// THiveSequenceNumbers writes on the caller's thread. TDeferredSequenceNumbers
// hands the number to a writer thread of its own and returns at once: a hive
// write (temporary file, rename, file lock) costs far more than the rest of
// a Post and would otherwise be paid with the dispatch list locked. Only the
// latest number matters, so numbers stored while a write is under way, or
// within kMinimumWriteInterval after one, are merged into one write: a flood
// of posts costs one hive write (two fsyncs and a rename) a second, not one
// every few milliseconds. The number is written at destruction too; after a
// crash, numbering resumes from a number at most that interval old, and the
// dispatch list still passes over every number an open message holds (the
// numbers wrap at 9999 anyway). Write failures are ignored (the number in
// memory goes on) and the next number is written again.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/dispatch_ports.h"
#include "platform/hive.h"

namespace telvar {

class THiveSequenceNumbers final : public TSequenceNumberPort {
 public:
  explicit THiveSequenceNumbers(platform::SettingsHive& hive) : hive_(hive) {}
  void Store(int number) override;

 private:
  platform::SettingsHive& hive_;
};

// Thread-safe. The hive must outlive the object; destruction writes the
// latest number before the thread ends.
inline constexpr std::chrono::milliseconds kMinimumWriteInterval{1000};

class TDeferredSequenceNumbers final : public TSequenceNumberPort {
 public:
  explicit TDeferredSequenceNumbers(platform::SettingsHive& hive);
  ~TDeferredSequenceNumbers() override;
  TDeferredSequenceNumbers(const TDeferredSequenceNumbers&) = delete;
  TDeferredSequenceNumbers& operator=(const TDeferredSequenceNumbers&) = delete;

  void Store(int number) override;
  // Waits until every number stored so far has been written (or tried).
  void Flush();

 private:
  void Run(std::stop_token stop);

  platform::SettingsHive& hive_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable done_;
  std::optional<int> pending_;  // guarded by mutex_
  bool writing_ = false;        // guarded by mutex_
  bool resting_ = false;        // guarded by mutex_: waiting out the interval after a write
  std::jthread thread_;         // last member: started after the others exist
};

}  // namespace telvar
