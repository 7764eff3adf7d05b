#pragma once
// History rows for tests and the benchmark, written the way the engine
// writes them: through its message store (TMessageDatabase).
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/message.h"

namespace telvar::history::testing {

// A history record of message `sequence` at `time` (also its event and
// revise time). `origin` is split by the store into monitor, root level and
// sub-levels.
TTelvarMessage HistoryRecord(TDateTime time, int sequence, int type, int category, int status,
                             std::string origin, std::string event_text, std::string recipient = {},
                             std::string reviser = {});

// Writes the records into TelvarHistory of the database; throws
// std::runtime_error with the store's error when they cannot all be written.
void WriteHistoryRows(const std::string& connection_string, const std::vector<TTelvarMessage>& records);

}  // namespace telvar::history::testing
