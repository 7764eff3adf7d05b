// Replies come from people's phones and devices: any bytes give either no
// reply or a positive sequence number with one of the three reply statuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "drivers/toolkit/message_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  telvar::TTelvarMessage message(0.0);
  bool found = telvar::ParseReply(message, reply);
  if (found != (message.sequencenumber >= 1)) std::abort();
  if (found && message.status != 33 && message.status != 34 && message.status != 36) std::abort();
  if (!found && (message.status != 0 || message.sequencenumber != -1)) std::abort();
  if (found && telvar::SequenceNumberFromReference(telvar::MessageReference(message.sequencenumber)) !=
                   message.sequencenumber) {
    std::abort();
  }
  return 0;
}
