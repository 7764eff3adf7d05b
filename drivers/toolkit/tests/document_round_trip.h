#pragma once
// The fuzz check every driver's property-document reader meets: any text
// reads without a fault, and what a reader makes of it is written and read
// back to the same document. Aborts (the fuzzer's finding) when it is not.
#include <cstdlib>
#include <string>
#include <string_view>

namespace telvar::testing {

template <typename Read, typename Write>
void DocumentRoundTrip(std::string_view text, Read read, Write write) {
  const std::string once = write(read(text));
  if (write(read(once)) != once) std::abort();
}

}  // namespace telvar::testing
