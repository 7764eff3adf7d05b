// Any request another engine can send is answered with one of the endpoint's
// codes, and only a 200 posts a record. Input lines: method, path, user
// name, password; the rest is the body (document and query).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/http/message_request.h"

namespace {

class CountingPoster final : public telvar::MessagePoster {
 public:
  bool Post(telvar::TTelvarMessage&) override {
    ++posted;
    return true;
  }
  int posted = 0;
};

std::string_view NextLine(std::string_view& input) {
  const std::size_t end = input.find('\n');
  std::string_view line = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

const telvar::TChannelCredentials& Credentials() {
  static telvar::TChannelCredentials* credentials = [] {
    auto* c = new telvar::TChannelCredentials;
    c->Assign({{0, "L3", "EngineA", "Secret"}, {5, "", "EngineB", "Other"}});
    return c;
  }();
  return *credentials;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  telvar::MessageRequest request;
  request.method = NextLine(input);
  request.path = NextLine(input);
  request.username = NextLine(input);
  request.password = NextLine(input);
  request.parameter_text = input;
  CountingPoster poster;
  const telvar::MessageAnswer answer = telvar::HandleMessageRequest(request, Credentials(), poster, 46000.0);
  switch (answer.status) {
    case telvar::kHttpOk:
      if (poster.posted != 1) std::abort();
      break;
    case telvar::kHttpUnauthorized:
    case telvar::kHttpNotFound:
      if (poster.posted != 0) std::abort();
      break;
    default:
      std::abort();  // the poster never throws: a 500 would be the handler's own fault
  }
  return 0;
}
