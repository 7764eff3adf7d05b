#include "engine/sequence_numbers.h"

namespace telvar {

namespace {

void WriteNumber(platform::SettingsHive& hive, int number) {
  hive.WriteInteger(platform::kTelvarSection, "LastSequenceNumber", number);  // failures ignored
}

}  // namespace

void THiveSequenceNumbers::Store(int number) { WriteNumber(hive_, number); }

TDeferredSequenceNumbers::TDeferredSequenceNumbers(platform::SettingsHive& hive)
    : hive_(hive), thread_([this](std::stop_token stop) { Run(stop); }) {}

TDeferredSequenceNumbers::~TDeferredSequenceNumbers() {
  thread_.request_stop();
  thread_.join();
}

void TDeferredSequenceNumbers::Store(int number) {
  bool busy;
  {
    std::lock_guard lock(mutex_);
    pending_ = number;
    busy = writing_ || resting_;
  }
  if (!busy) wake_.notify_one();  // a busy writer looks for the next number by itself
}

void TDeferredSequenceNumbers::Flush() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return !pending_ && !writing_; });
}

void TDeferredSequenceNumbers::Run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, stop, [this] { return pending_.has_value(); });
    if (!pending_) break;  // stopped with nothing left to write
    int number = *pending_;
    pending_.reset();
    writing_ = true;
    lock.unlock();
    WriteNumber(hive_, number);
    lock.lock();
    writing_ = false;
    done_.notify_all();
    // A burst of posts costs one write per interval, not one per post.
    resting_ = true;
    wake_.wait_for(lock, stop, kMinimumWriteInterval, [] { return false; });
    resting_ = false;
  }
  done_.notify_all();
}

}  // namespace telvar
