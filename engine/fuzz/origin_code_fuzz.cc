// Origin codes come from drivers, local programs and other engines: splitting
// one never fails, and every segment comes out upper-cased and no longer than
// the text it came from.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/dispatched_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view code(reinterpret_cast<const char*>(data), size);
  std::size_t total = 0;
  for (const std::string& segment : telvar::SplitOriginCode(code)) {
    for (char c : segment) {
      if (std::islower(static_cast<unsigned char>(c))) std::abort();
    }
    total += segment.size();
  }
  if (total > size) std::abort();
  return 0;
}
