// Any request a local client can send is served without a crash, and an
// answer is never longer than one pipe message. The input's first byte tells
// whether the writer succeeds, the rest is the request from process 1234.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/pipe_protocol.h"
#include "engine/tests/fake_pipe_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static telvar::testing::FakePipeHandler handler;
  if (size == 0) return 0;
  const bool write_succeeds = (data[0] & 1) != 0;
  std::string_view request(reinterpret_cast<const char*>(data + 1), size - 1);
  telvar::ServePipeRequest(request, 1234, &handler, [&](std::string_view answer) {
    if (answer.empty() || answer.size() > telvar::kPipeMessageMax) std::abort();
    return write_succeeds;
  });
  handler.ClearPosted();
  return 0;
}
