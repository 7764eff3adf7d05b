/*
 * Keeps a crash-safe journal of intake messages as length-prefixed, CRC-32C checked frames in
 * segment files named after their first position, and reads those files back after a restart.
 * EncodeJournalPayload and DecodeJournalPayload turn a message into a fixed field order,
 * FrameJournalRecord wraps it in a header, and ScanJournal walks any byte string, keeping frames
 * that check out and reporting the spans between them as damage. TIntakeJournal builds on these:
 * Open scans every segment into recovered records, Reserve hands out increasing positions, Write
 * appends and optionally syncs, and Settle deletes or truncates what the store already holds. All
 * segment state is guarded by mutex_, and each Reserve must be followed by one Write with the same
 * payload size.
 */
#include "engine/intake/intake_journal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/append_file.h"

namespace telvar {

// A missing value or "0" turns syncing off and "1" turns it on; anything else, such as "yes", also
// turns it on but leaves a warning for the caller to show.
bool IntakeSyncFromSetting(const std::optional<std::string>& value, std::string& warning) {
  warning.clear();
  if (!value.has_value() || *value == "0") return false;
  if (*value != "1") warning = "IntakeSync=\"" + *value + "\" is neither 0 nor 1; the intake journal is synced";
  return true;
}

namespace {

// Open requires a name longer than this suffix, so a file called just ".journal" is not taken as a
// segment.
constexpr std::string_view kSegmentSuffix = ".journal";

// CRC-32C (Castagnoli), reflected, table-driven.
std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Each entry runs the reflected shift-and-xor step once per bit of its index byte, giving the
    // byte-at-a-time table Crc32c uses.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    table[i] = c;
  }
  return table;
}

// Fixed fields are little-endian: the first `sizeof(T)` bytes of `bytes`.
template <class T>
T LoadLittleEndian(std::string_view bytes) {
  T v = 0;
  // Byte i lands at bit 8*i, so the bytes 01 02 00 00 load as 0x0201, which is 513.
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return v;
}

// Little-endian writer and reader of fixed fields.
class Writer {
 public:
  // Appends to the caller's string, which must outlive the Writer.
  explicit Writer(std::string& out) : out_(out) {}
  void U32(std::uint32_t v) { Fixed(v); }
  void U64(std::uint64_t v) { Fixed(v); }
  // The int is stored as its 32-bit two's-complement pattern; Reader::I32 casts it back, so -1
  // round trips as FF FF FF FF.
  void I32(int v) { U32(static_cast<std::uint32_t>(v)); }
  // Raw bits are copied, so -0.0 and NaN payloads come back exactly as written.
  void F64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    U64(bits);
  }
  void Text(std::string_view text) {
    // A 32-bit length precedes the bytes: "abc" is written as 03 00 00 00 followed by a, b, c.
    U32(static_cast<std::uint32_t>(text.size()));
    out_.append(text);
  }

 private:
  template <class T>
  void Fixed(T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }

  std::string& out_;
};

// Each read returns false instead of reading past the end, so a short or cut payload fails
// cleanly.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool U32(std::uint32_t& v) { return Fixed(v); }
  bool U64(std::uint64_t& v) { return Fixed(v); }
  bool I32(int& v) {
    std::uint32_t u;
    if (!U32(u)) return false;
    v = static_cast<int>(u);
    return true;
  }
  bool F64(double& v) {
    std::uint64_t bits;
    if (!U64(bits)) return false;
    std::memcpy(&v, &bits, sizeof v);
    return true;
  }
  bool Text(std::string& text) {
    std::uint32_t size;
    // A length prefix larger than what remains fails rather than truncating the text.
    if (!U32(size) || in_.size() < size) return false;
    text.assign(in_.substr(0, size));
    in_.remove_prefix(size);
    return true;
  }
  bool AtEnd() const { return in_.empty(); }

 private:
  template <class T>
  bool Fixed(T& v) {
    if (in_.size() < sizeof(T)) return false;
    v = LoadLittleEndian<T>(in_);
    in_.remove_prefix(sizeof(T));
    return true;
  }

  std::string_view in_;
};

// The caller must make sure four bytes exist at `at`.
std::uint32_t ReadU32(std::string_view bytes, std::size_t at) { return LoadLittleEndian<std::uint32_t>(bytes.substr(at)); }

std::string SegmentName(std::uint64_t first_position) {
  char name[32];
  // Zero-padded to 16 hex digits so names sort in position order: position 255 gives
  // "00000000000000ff.journal".
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(first_position));
  return std::string(name) + std::string(kSegmentSuffix);
}

// The offset of the next frame that checks out at or after `from`; npos when none.
std::size_t NextGoodFrame(std::string_view bytes, std::size_t from);

// Parses the frame at `at`: its whole size, or 0 with `reason` when it does not check out.
std::size_t ParseFrame(std::string_view bytes, std::size_t at, TJournalRecord* record, std::string& reason) {
  const std::string_view rest = bytes.substr(at);
  if (rest.size() < kJournalFrameHeader) {
    reason = "torn frame at the end";
    return 0;
  }
  // Offsets in the header: marker at 0, checksum at 4, payload length at 8, position at 12, number
  // at 20, payload after the header.
  if (ReadU32(rest, 0) != kJournalMagic) {
    reason = "no frame marker";
    return 0;
  }
  const std::uint32_t length = ReadU32(rest, 8);
  // Checked before the length is added to the header size, so a garbage length cannot claim most
  // of the input.
  if (length > kMaxJournalPayload) {
    reason = "frame length out of range";
    return 0;
  }
  if (rest.size() < kJournalFrameHeader + length) {
    reason = "torn frame at the end";
    return 0;
  }
  const std::size_t size = kJournalFrameHeader + length;
  // The checksum covers everything from offset 8 on: length, position, number and payload, but not
  // the marker or itself.
  if (Crc32c(rest.substr(8, size - 8)) != ReadU32(rest, 4)) {
    reason = "bad checksum";
    return 0;
  }
  TJournalRecord parsed;
  // Earlier checks guarantee the header bytes exist, so these reads cannot fail and their results
  // are not tested.
  Reader header(rest.substr(12, 12));
  header.U64(parsed.position);
  header.I32(parsed.number);
  // A frame whose checksum matches but whose payload has the wrong layout or trailing bytes is
  // still refused.
  if (!DecodeJournalPayload(rest.substr(kJournalFrameHeader, length), parsed.record)) {
    reason = "record layout not understood";
    return 0;
  }
  if (record != nullptr) *record = std::move(parsed);
  return size;
}

std::size_t NextGoodFrame(std::string_view bytes, std::size_t from) {
  std::string ignored;
  // Stops once fewer than a header's worth of bytes remain, so a short tail joins the damaged
  // span.
  for (std::size_t at = from; at + kJournalFrameHeader <= bytes.size(); ++at) {
    // The cheap marker test comes first; a full parse runs only where the marker matches.
    if (ReadU32(bytes, at) == kJournalMagic && ParseFrame(bytes, at, nullptr, ignored) != 0) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::uint32_t Crc32c(std::string_view bytes, std::uint32_t crc) {
  // Built once on first use; later calls share the table.
  static const std::array<std::uint32_t, 256> table = MakeCrcTable();
  // Inverting on entry and exit lets a previous result be passed back as `crc` to continue over
  // more bytes.
  crc = ~crc;
  for (char c : bytes) crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Field order here must match DecodeJournalPayload exactly; neither side stores field names or a
// version.
std::string EncodeJournalPayload(const TTelvarMessage& r) {
  std::string out;
  out.reserve(96 + r.origincode.size() + r.originname.size() + r.eventtext.size() + r.reviser.size() +
              r.recipient.size());
  Writer w(out);
  w.F64(r.msgtime);
  w.I32(r.sequencenumber);
  w.I32(r.status);
  w.I32(r.type);
  w.I32(r.category);
  w.I32(r.timeout);
  w.Text(r.origincode);
  w.Text(r.originname);
  w.I32(r.tagnumber);
  w.F64(r.eventtime);
  w.Text(r.eventtext);
  w.F64(r.revisetime);
  w.I32(r.reviserid);
  w.Text(r.reviser);
  w.I32(r.recipientid);
  w.Text(r.recipient);
  w.I32(r.actuatorvalue);
  return out;
}

bool DecodeJournalPayload(std::string_view payload, TTelvarMessage& r) {
  Reader in(payload);
  // AtEnd makes a payload with extra bytes after the last field fail to decode.
  return in.F64(r.msgtime) && in.I32(r.sequencenumber) && in.I32(r.status) && in.I32(r.type) &&
         in.I32(r.category) && in.I32(r.timeout) && in.Text(r.origincode) && in.Text(r.originname) &&
         in.I32(r.tagnumber) && in.F64(r.eventtime) && in.Text(r.eventtext) && in.F64(r.revisetime) &&
         in.I32(r.reviserid) && in.Text(r.reviser) && in.I32(r.recipientid) && in.Text(r.recipient) &&
         in.I32(r.actuatorvalue) && in.AtEnd();
}

std::string FrameJournalRecord(std::uint64_t position, int number, std::string_view payload) {
  std::string frame;
  frame.reserve(kJournalFrameHeader + payload.size());
  Writer w(frame);
  w.U32(kJournalMagic);
  // A placeholder that is overwritten once the rest of the frame exists.
  w.U32(0);  // checksum, below
  w.U32(static_cast<std::uint32_t>(payload.size()));
  w.U64(position);
  w.I32(number);
  frame.append(payload);
  const std::uint32_t crc = Crc32c(std::string_view(frame).substr(8));
  // The checksum goes into offsets 4 to 7 little-endian, the same way Writer stores fixed fields.
  for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  return frame;
}

TJournalScan ScanJournal(std::string_view bytes) {
  TJournalScan scan;
  std::size_t at = 0;
  while (at < bytes.size()) {
    TJournalRecord record;
    std::string reason;
    const std::size_t size = ParseFrame(bytes, at, &record, reason);
    if (size != 0) {
      scan.records.push_back(std::move(record));
      at += size;
      continue;
    }
    // The search starts one byte on, so a marker at `at` that fails is not found again and the
    // loop always advances.
    const std::size_t next = NextGoodFrame(bytes, at + 1);
    const std::size_t end = next == std::string_view::npos ? bytes.size() : next;
    // With ten garbage bytes before a good frame, this records offset 0, 10 bytes, "no frame
    // marker (resumed after it)". Damage spans never overlap and, with the records, cover the
    // whole input.
    scan.damage.push_back({at, end - at, next == std::string_view::npos ? reason : reason + " (resumed after it)"});
    at = end;
  }
  return scan;
}

// --- the journal ------------------------------------------------------------

TIntakeJournal::TIntakeJournal(TIntakeJournalSettings settings, Reporter report)
    : settings_(std::move(settings)), report_(std::move(report)) {}

TIntakeJournal::~TIntakeJournal() = default;

// Messages are dropped when no reporter was given.
void TIntakeJournal::Report(std::string_view text) {
  if (report_) report_(text);
}

std::unique_ptr<TIntakeJournal> TIntakeJournal::Open(const TIntakeJournalSettings& settings, Reporter report,
                                                     std::string& error) {
  std::error_code code;
  std::filesystem::create_directories(settings.folder, code);
  if (code) {
    error = "cannot create the intake journal folder " + settings.folder.string() + ": " + code.message();
    return nullptr;
  }
  std::unique_ptr<TIntakeJournal> journal(new TIntakeJournal(settings, std::move(report)));
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(settings.folder, code)) {
    const std::string name = entry.path().filename().string();
    // Only entries ending in the segment suffix are read; other files in the folder are left
    // alone.
    if (name.size() > kSegmentSuffix.size() && name.ends_with(kSegmentSuffix)) files.push_back(entry.path());
  }
  if (code) {
    error = "cannot list the intake journal folder " + settings.folder.string() + ": " + code.message();
    return nullptr;
  }
  // Fixed-width hex names make this path order the same as first-position order.
  std::sort(files.begin(), files.end());
  // Held so the private members can be filled under the same lock the other methods expect.
  TMutexLock lock(journal->mutex_);
  for (const auto& file : files) {
    std::string bytes;
    std::string read_error;
    if (!platform::ReadBinaryFile(file, bytes, read_error)) {
      // Kept on disk for a person to look at; the engine starts without it.
      journal->Report("intake journal segment not readable, left aside: " + read_error);
      continue;
    }
    TJournalScan scan = ScanJournal(bytes);
    for (const TJournalDamage& damage : scan.damage) {
      journal->Report("intake journal " + file.string() + ": " + damage.reason + " at byte " +
                      std::to_string(damage.offset) + ", " + std::to_string(damage.bytes) +
                      " bytes skipped; the records around it are kept");
    }
    // Fields are path, byte size and last position; the last position grows as records are added
    // below.
    Segment segment{file, bytes.size(), 0};
    for (TJournalRecord& record : scan.records) {
      segment.last_position = std::max(segment.last_position, record.position);
      // New positions continue after the highest one found, so a restart never hands out a
      // position already on disk.
      journal->last_reserved_ = std::max(journal->last_reserved_, record.position);
      journal->recovered_.push_back(std::move(record));
    }
    journal->closed_.push_back(std::move(segment));
  }
  // Stable sorting keeps records with equal positions in file order, so the unique pass below
  // keeps the copy from the earliest-named segment.
  std::stable_sort(journal->recovered_.begin(), journal->recovered_.end(),
                   [](const TJournalRecord& a, const TJournalRecord& b) { return a.position < b.position; });
  // A position written twice (a segment copied by hand) is replayed once.
  journal->recovered_.erase(std::unique(journal->recovered_.begin(), journal->recovered_.end(),
                                        [](const TJournalRecord& a, const TJournalRecord& b) {
                                          return a.position == b.position;
                                        }),
                            journal->recovered_.end());
  // Opens or reuses the segment that the next reserved position would name.
  if (!journal->OpenSegment(journal->last_reserved_ + 1, error)) return nullptr;
  return journal;
}

bool TIntakeJournal::OpenSegment(std::uint64_t first_position, std::string& error) {
  const std::filesystem::path path = settings_.folder / SegmentName(first_position);
  std::shared_ptr<platform::AppendFile> file = platform::AppendFile::Open(path, error);
  if (!file) return false;
  // Only the file handle is replaced; the byte count and last position of the current segment stay
  // as they were.
  if (file_ && current_.path == path) {  // the same segment again (after a failed write)
    file_ = std::move(file);
    return true;
  }
  // The previous current segment becomes closed, so Settle can delete it once everything in it is
  // held.
  if (file_) closed_.push_back(current_);
  // A segment of that name exists when nothing was written to it in an
  // earlier run (positions did not move): it goes on as the open one.
  Segment segment{path, file->Size(), 0};
  auto existing = std::find_if(closed_.begin(), closed_.end(), [&](const Segment& s) { return s.path == path; });
  if (existing != closed_.end()) {
    segment = *existing;
    closed_.erase(existing);
  }
  current_ = segment;
  file_ = std::move(file);
  return true;
}

// Moves the records out, so they are handed to the caller rather than copied.
std::vector<TJournalRecord> TIntakeJournal::TakeRecovered() { return std::move(recovered_); }

// The caller must hold mutex_. Reserved but not yet written frames count, so HasRoom sees space
// already promised.
std::uint64_t TIntakeJournal::LiveBytesLocked() const {
  std::uint64_t bytes = current_.bytes + reserved_bytes_;
  for (const Segment& segment : closed_) bytes += segment.bytes;
  return bytes;
}

std::uint64_t TIntakeJournal::LiveBytes() const {
  TMutexLock lock(mutex_);
  return LiveBytesLocked();
}

std::size_t TIntakeJournal::SegmentCount() const {
  TMutexLock lock(mutex_);
  // The open current segment is counted on top of the closed ones.
  return closed_.size() + 1;
}

// Returns false while the journal has failed or while live bytes are at or over max_bytes. The
// full message is sent once per full spell, and full_reported_ resets once there is room again.
bool TIntakeJournal::HasRoom() {
  std::uint64_t live;
  {
    TMutexLock lock(mutex_);
    if (failed_) return false;
    live = LiveBytesLocked();
    const bool full = live >= settings_.max_bytes;
    if (!full) {
      full_reported_ = false;
      return true;
    }
    if (full_reported_) return false;
    full_reported_ = true;
  }
  // Reported outside the lock so the reporter can call back into the journal.
  Report("intake journal full (" + std::to_string(live) + " bytes the database does not yet hold): new records are "
         "refused until the store has written past them");
  return false;
}

// Positions start after the highest recovered one and rise by one per call; the reserved bytes
// assume the frame Write will build for this payload.
std::uint64_t TIntakeJournal::Reserve(std::size_t payload_bytes) {
  TMutexLock lock(mutex_);
  reserved_bytes_ += kJournalFrameHeader + payload_bytes;
  ++in_flight_;
  return ++last_reserved_;
}

std::uint64_t TIntakeJournal::LastReserved() const {
  TMutexLock lock(mutex_);
  return last_reserved_;
}

// Appends one reserved frame and, with sync on, returns only after the data is synced or the sync
// failed. After the first failure, later writes return false until Settle opens a new segment.
bool TIntakeJournal::Write(std::uint64_t position, int number, std::string_view payload) {
  const std::string frame = FrameJournalRecord(position, number, payload);
  std::string error;
  mutex_.lock();
  // Undoes Reserve's byte count, which balances only if the payload is as long as the one
  // reserved.
  reserved_bytes_ -= frame.size();
  --in_flight_;
  bool ok = file_ && file_->Append(frame, error);
  if (ok) {
    current_.bytes += frame.size();
    current_.last_position = std::max(current_.last_position, position);
  } else if (!failed_) {
    failed_ = true;
  } else {
    error.clear();  // reported with the first failure
  }
  // Every write gets a ticket, and synced_ covers all tickets up to the last one synced.
  const std::uint64_t mine = ++writes_;
  // Group sync: if writers 5, 6 and 7 have appended, writer 5 syncs with covered 7, and writers 6
  // and 7 wake to find synced_ at least their ticket and leave without syncing.
  while (ok && settings_.sync && synced_ < mine) {
    if (syncing_) {
      sync_done_.Wait(mutex_);
      continue;
    }
    // This writer syncs for every write counted so far; the others wait.
    syncing_ = true;
    const std::uint64_t covered = writes_;
    std::shared_ptr<platform::AppendFile> file = file_;
    // The lock is released during the slow sync so other writers can keep appending; the local
    // shared_ptr keeps the file open even if file_ is replaced meanwhile.
    mutex_.unlock();
    std::string sync_error;
    const bool synced = file->SyncData(sync_error);
    mutex_.lock();
    syncing_ = false;
    synced_ = std::max(synced_, covered);
    sync_done_.NotifyAll();
    if (!synced) {
      failed_ = true;
      ok = false;
      error = sync_error;
    }
  }
  // A sync that failed (this writer's or the one it waited for) leaves the
  // write not known to be on the disk.
  if (settings_.sync && failed_) ok = false;
  mutex_.unlock();
  if (!error.empty()) {
    Report("intake journal: " + error + "; new records are refused until a journal segment can be written again");
  }
  return ok;
}

// Marks every position up to `position` as held by the store and frees journal space to match.
// Closed segments whose last record is held are deleted after the lock is released.
void TIntakeJournal::Settle(std::uint64_t position) {
  std::vector<std::filesystem::path> removed;
  std::string error;
  bool reopened = false;
  {
    TMutexLock lock(mutex_);
    settled_ = std::max(settled_, position);
    for (auto it = closed_.begin(); it != closed_.end();) {
      if (it->last_position <= settled_) {
        removed.push_back(it->path);
        it = closed_.erase(it);
      } else {
        ++it;
      }
    }
    // Everything reserved has been written and is held, so the current segment holds nothing still
    // needed.
    const bool all_held = in_flight_ == 0 && last_reserved_ <= settled_;
    if (failed_) {
      // A new segment after a failed write: the old one may be damaged at its end.
      if (OpenSegment(last_reserved_ + 1, error)) {
        failed_ = false;
        reopened = true;
      }
    } else if (all_held && current_.bytes > 0) {
      // The current segment is emptied in place instead of being replaced, so its file name stays
      // the same.
      if (file_->Truncate(0, error)) {
        current_.bytes = 0;
        current_.last_position = 0;
      }
    } else if (current_.bytes >= settings_.rotate_bytes) {
      // Synced before rotating so the records still in the segment being closed stay on disk.
      if (settings_.sync) file_->SyncData(error);
      OpenSegment(last_reserved_ + 1, error);
    }
  }
  for (const auto& path : removed) {
    std::error_code code;
    std::filesystem::remove(path, code);
  }
  if (reopened) Report("intake journal: writing again, new records are taken in");
  else if (!error.empty()) Report("intake journal: " + error);
}

}  // namespace telvar
