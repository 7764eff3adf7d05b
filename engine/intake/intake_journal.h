#pragma once
// The intake journal: every record the engine takes in (answer 17 on the
// local socket, an HTTP 200, a record taken from a driver, a local-monitor
// alarm) is appended here before its sender is answered, so that a crash of
// the engine between the answer and the store's next write loses nothing.
// At start the records the database does not hold are posted again
// (journaled_post.h); the store writer tells the journal how far the
// database holds everything (Settle), and the journal drops what lies before.
//
// File format (one or more segment files "<first position, 16 hex>.journal"
// in the journal folder; all numbers little-endian):
//   frame   = magic u32 "TVJ1" | checksum u32 | length u32 | position u64 |
//             number i32 | payload (length bytes)
//   checksum: CRC-32C of everything after it (length .. end of payload).
//   payload = the record as received (EncodeJournalPayload).
// Positions grow by one per record, across segments and restarts; `number`
// is the sequence number the record got when it was taken in (-1: none), so
// a replayed message keeps the number its sender was told.
//
// Damage (a torn last frame after a crash, a frame whose checksum or layout
// is wrong) is reported and skipped: the scan looks for the next frame that
// checks out, so records before and after the damage are kept.
//
// Bound: the journal refuses room (HasRoom) once its live bytes (records the
// store has not yet written past, plus reserved ones) reach the limit. The
// caller refuses the record the normal way, so nothing already accepted is
// ever dropped; intake resumes once the store has written past enough.
//
// Threads: Reserve, HasRoom and LastReserved are called by acceptors under
// the caller's exclusion of other acceptors (the dispatch list's lock), so
// positions follow the order in which records entered the list. Write from
// any thread (outside that lock). Settle from the store writer's thread.
// The journal's own lock is a leaf: held for a write, never for a sync.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.h"
#include "core/thread_annotations.h"

namespace telvar {

namespace platform {
class AppendFile;
}

inline constexpr std::uint32_t kJournalMagic = 0x314A5654;  // "TVJ1"
inline constexpr std::size_t kJournalFrameHeader = 24;       // magic .. number
// A payload longer than this is damage (a record's texts are cut far below).
inline constexpr std::size_t kMaxJournalPayload = 1 << 20;

std::uint32_t Crc32c(std::string_view bytes, std::uint32_t crc = 0);

// The record's fields (all but pipepid and pipeaction) in a fixed layout.
std::string EncodeJournalPayload(const TTelvarMessage& record);
// False when the payload is not exactly one encoded record.
bool DecodeJournalPayload(std::string_view payload, TTelvarMessage& record);
std::string FrameJournalRecord(std::uint64_t position, int number, std::string_view payload);

struct TJournalRecord {
  std::uint64_t position = 0;
  int number = -1;
  TTelvarMessage record;
};

struct TJournalDamage {
  std::uint64_t offset = 0;  // of the first byte skipped
  std::uint64_t bytes = 0;   // skipped
  std::string reason;        // "torn frame at the end", "bad checksum", ...
};

struct TJournalScan {
  std::vector<TJournalRecord> records;  // in file order
  std::vector<TJournalDamage> damage;
};

// Parses a whole segment from a buffer; never fails.
TJournalScan ScanJournal(std::string_view bytes);

struct TIntakeJournalSettings {
  std::filesystem::path folder;                 // created when missing
  std::uint64_t max_bytes = 64ull << 20;        // live bytes before intake is refused
  std::uint64_t rotate_bytes = 4ull << 20;      // a segment this large is closed for a new one
  bool sync = false;                            // fdatasync before Write returns (group commit)
};

// The machine setting IntakeSync: "1" syncs, "0" or no value does not. Any
// other value counts as "1" (a typo must not quietly cost the durability it
// asked for) and sets `warning` to a text for the system log.
bool IntakeSyncFromSetting(const std::optional<std::string>& value, std::string& warning);

class TIntakeJournal {
 public:
  // Called with a text for the system log: damage found at Open, a write or
  // sync that failed, the bound reached or left.
  using Reporter = std::function<void(std::string_view text)>;

  // Reads every segment of the folder (damage reported) and opens a new one
  // for appends. Null (with `error`) when the folder or segment cannot be made.
  static std::unique_ptr<TIntakeJournal> Open(const TIntakeJournalSettings& settings, Reporter report,
                                              std::string& error);
  ~TIntakeJournal();
  TIntakeJournal(const TIntakeJournal&) = delete;
  TIntakeJournal& operator=(const TIntakeJournal&) = delete;

  // The records found at Open, in position order; each call after the first
  // gets nothing.
  std::vector<TJournalRecord> TakeRecovered();

  // Under the acceptors' exclusion. False while the live bytes are at the
  // bound or the last write failed (reported once per state change).
  bool HasRoom() EXCLUDES(mutex_);
  // The position of a record about to be written with `payload_bytes`.
  std::uint64_t Reserve(std::size_t payload_bytes) EXCLUDES(mutex_);
  std::uint64_t LastReserved() const EXCLUDES(mutex_);

  // Appends one frame with one write; with sync on, returns once it is on
  // the disk (several writers share one fdatasync). False when it failed
  // (reported; intake is then refused until a segment can be opened again).
  bool Write(std::uint64_t position, int number, std::string_view payload) EXCLUDES(mutex_);

  // The database holds everything taken in up to `position`: segments that
  // hold nothing later are removed, the open one cut when all of it is held.
  void Settle(std::uint64_t position) EXCLUDES(mutex_);

  // Bytes counted against the bound.
  std::uint64_t LiveBytes() const EXCLUDES(mutex_);
  std::size_t SegmentCount() const EXCLUDES(mutex_);

 private:
  struct Segment {
    std::filesystem::path path;
    std::uint64_t bytes = 0;
    std::uint64_t last_position = 0;  // 0: holds none
  };
  TIntakeJournal(TIntakeJournalSettings settings, Reporter report);
  bool OpenSegment(std::uint64_t first_position, std::string& error) REQUIRES(mutex_);
  std::uint64_t LiveBytesLocked() const REQUIRES(mutex_);
  void Report(std::string_view text);

  const TIntakeJournalSettings settings_;
  const Reporter report_;
  std::vector<TJournalRecord> recovered_;

  mutable TMutex mutex_;
  std::vector<Segment> closed_ GUARDED_BY(mutex_);  // oldest first
  Segment current_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::AppendFile> file_ GUARDED_BY(mutex_);
  std::uint64_t last_reserved_ GUARDED_BY(mutex_) = 0;
  std::uint64_t reserved_bytes_ GUARDED_BY(mutex_) = 0;  // reserved, not yet written
  std::size_t in_flight_ GUARDED_BY(mutex_) = 0;
  std::uint64_t settled_ GUARDED_BY(mutex_) = 0;
  bool failed_ GUARDED_BY(mutex_) = false;
  bool full_reported_ GUARDED_BY(mutex_) = false;
  // Group commit: writes are counted; a sync covers every write counted
  // before it began.
  std::uint64_t writes_ GUARDED_BY(mutex_) = 0;
  std::uint64_t synced_ GUARDED_BY(mutex_) = 0;
  bool syncing_ GUARDED_BY(mutex_) = false;
  TCondition sync_done_;
};

}  // namespace telvar
