// Journal segments are read back after crashes, torn writes and hand edits:
// the scan never fails, skips no more bytes than it was given, and every
// record it returns encodes back to a frame that scans to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/intake/intake_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const telvar::TJournalScan scan = telvar::ScanJournal(bytes);
  std::uint64_t skipped = 0;
  for (const auto& damage : scan.damage) {
    if (damage.offset + damage.bytes > size) std::abort();
    skipped += damage.bytes;
  }
  if (skipped > size) std::abort();
  for (const auto& found : scan.records) {
    const std::string frame =
        telvar::FrameJournalRecord(found.position, found.number, telvar::EncodeJournalPayload(found.record));
    const telvar::TJournalScan again = telvar::ScanJournal(frame);
    if (again.records.size() != 1 || !again.damage.empty() || again.records[0].position != found.position ||
        again.records[0].record.eventtext != found.record.eventtext) {
      std::abort();
    }
  }
  return 0;
}
