#include "engine/store/store_writer.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/datetime.h"
#include "platform/system_log.h"

namespace telvar {

TStoreWriter::TStoreWriter(TMessageDatabase& store, const platform::Clock& clock, PassObserver after_pass,
                           ErrorReporter report)
    : store_(store), clock_(clock), after_pass_(std::move(after_pass)), report_(std::move(report)) {}

TStoreWriter::~TStoreWriter() { Stop(); }

void TStoreWriter::Queue(TSharedRecord message, TStoreOperation operation) {
  const TDateTime queued = Now(clock_);
  TMutexLock lock(mutex_);
  handed_over_.push_back({std::move(message), operation, queued, next_serial_++});
}

void TStoreWriter::QueueAddMessage(TSharedRecord message) { Queue(std::move(message), TStoreOperation::kAddMessage); }
void TStoreWriter::QueueUpdateMessage(TSharedRecord message) {
  Queue(std::move(message), TStoreOperation::kUpdateMessage);
}

void TStoreWriter::QueueMark(std::uint64_t position) {
  TMutexLock lock(mutex_);
  marks_.push_back({next_serial_, position});
}

void TStoreWriter::SettleMarks() {
  // The store keeps its pending list in the order records were handed over;
  // an entry still there (an outage, a record in back-off) holds back every
  // mark behind it.
  std::uint64_t oldest_unwritten = 0;
  for (const TDatabaseMessage& entry : store_.Pending()) {
    if (entry.serial != 0) {
      oldest_unwritten = entry.serial;
      break;
    }
  }
  std::optional<std::uint64_t> settled;
  {
    TMutexLock lock(mutex_);
    if (oldest_unwritten == 0) oldest_unwritten = taken_until_;
    while (!marks_.empty() && marks_.front().serial <= oldest_unwritten) {
      settled = marks_.front().position;
      marks_.pop_front();
    }
  }
  if (settled && settled_) settled_(*settled);
}
void TStoreWriter::QueueHistoryRecord(TSharedRecord record) {
  Queue(std::move(record), TStoreOperation::kHistoryRecord);
}
void TStoreWriter::QueueAddMessage(const TTelvarMessage& message) { QueueAddMessage(ShareRecord(message, 0)); }
void TStoreWriter::QueueUpdateMessage(const TTelvarMessage& message) { QueueUpdateMessage(ShareRecord(message, 0)); }
void TStoreWriter::QueueHistoryRecord(const TTelvarMessage& record) { QueueHistoryRecord(ShareRecord(record, 0)); }

std::size_t TStoreWriter::HandedOver() const {
  TMutexLock lock(mutex_);
  return handed_over_.size();
}

void TStoreWriter::Start() {
  if (thread_.joinable()) return;
  {
    TMutexLock lock(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void TStoreWriter::Stop() {
  if (!thread_.joinable()) return;
  {
    TMutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.NotifyAll();
  thread_.join();
}

bool TStoreWriter::TakeHandedOver() {
  std::vector<THandedOver> taken;
  bool stopping;
  {
    TMutexLock lock(mutex_);
    taken.swap(handed_over_);
    taken_until_ = next_serial_;
    stopping = stopping_;
  }
  if (!taken.empty()) {
    std::vector<TDatabaseMessage> entries;
    entries.reserve(taken.size());
    for (const THandedOver& handed : taken) {
      entries.emplace_back(*handed.record, handed.operation, handed.queued);
      entries.back().serial = handed.serial;
    }
    taken.clear();  // the last holder of a record frees it here, not under the hand-over lock
    store_.QueueEntries(std::move(entries));
  }
  return stopping;
}

void TStoreWriter::Run() {
  for (;;) {
    {
      TMutexLock lock(mutex_);
      // A wake-up before the interval is Stop's (or spurious, which only
      // makes one pass early).
      if (!stopping_) wake_.WaitFor(mutex_, kPassInterval);
    }
    if (TakeHandedOver()) break;
    Pass();
    AfterPass();
  }
  Drain();
  AfterPass();
}

void TStoreWriter::Pass() {
  try {
    store_.FlushQueue();
  } catch (...) {
    // FlushQueue keeps the queue intact when a pass ends early; the next
    // pass starts normally.
    std::string reason = "unknown exception";
    try {
      throw;
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
    if (report_) {
      report_(reason);
    } else {
      platform::WriteSystemLog("telvarengine", platform::LogLevel::kError, "store pass failed: " + reason);
    }
  }
}

void TStoreWriter::Drain() {
  const auto started = std::chrono::steady_clock::now();
  while (!store_.Pending().empty()) {
    const std::uint64_t written_before = store_.FlushFigures().rows_written;
    Pass();
    // No progress: the database is out, or only records in back-off are left.
    if (store_.FlushFigures().rows_written == written_before) break;
    if (std::chrono::steady_clock::now() - started > store_.Deadline()) break;
  }
}

void TStoreWriter::AfterPass() {
  try {
    SettleMarks();
  } catch (...) {
    if (report_) report_("settling the intake journal failed");
  }
  if (after_pass_) after_pass_(store_, HandedOver());
}

}  // namespace telvar
