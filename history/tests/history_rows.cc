/*
 * Builds history records and writes them through the engine's message store, so test rows get the
 * same column split as real ones. HistoryRecord fills a TTelvarMessage, using one time for the
 * message, event and revise times. WriteHistoryRows queues every record, then flushes in passes
 * until the queue is empty or a pass writes nothing.
 */
#include "history/tests/history_rows.h"

#include <stdexcept>

#include "engine/store/message_database.h"

namespace telvar::history::testing {

TTelvarMessage HistoryRecord(TDateTime time, int sequence, int type, int category, int status,
                             std::string origin, std::string event_text, std::string recipient,
                             std::string reviser) {
  TTelvarMessage record(time);
  record.sequencenumber = sequence;
  record.type = type;
  record.category = category;
  record.status = status;
  record.originname = std::move(origin);
  record.eventtext = std::move(event_text);
  record.recipient = std::move(recipient);
  record.recipientid = record.recipient.empty() ? 0 : 1;
  record.reviser = std::move(reviser);
  record.reviserid = record.reviser.empty() ? -1 : 1;
  return record;
}

void WriteHistoryRows(const std::string& connection_string, const std::vector<TTelvarMessage>& records) {
  TMessageDatabase store(connection_string, "", "", std::chrono::seconds(30));
  for (const TTelvarMessage& record : records) store.QueueHistoryRecord(record);
  // A pass stops after its deadline; every pass that writes something brings the end nearer.
  std::size_t before = store.Pending().size() + 1;
  while (!store.Pending().empty() && store.Pending().size() < before) {
    before = store.Pending().size();
    store.FlushQueue();
  }
  if (!store.Pending().empty()) throw std::runtime_error("history rows not written: " + store.GetLastError());
}

}  // namespace telvar::history::testing
