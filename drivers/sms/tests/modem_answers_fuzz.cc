// Parses outside modem answers the way the link does: token watch, list
// entries, and the PDU of each wanted entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/sms/modem_answers.h"
#include "drivers/sms/pdu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view answer(reinterpret_cast<const char*>(data), size);
  telvar::sms::TokenWatch watch("OK");
  for (char c : answer)
    if (watch.Add(c) != telvar::sms::TokenWatch::State::kWaiting) break;
  if (!telvar::sms::HasListEntries(answer)) return 0;
  for (const auto& entry : telvar::sms::ParseMessageList(answer)) {
    if (!entry.wanted) continue;
    telvar::sms::SMS_DATA message;
    std::string error;
    telvar::sms::DecodeDeliverPdu(entry.pdu, entry.tpdu_length, &message, &error);
  }
  return 0;
}
