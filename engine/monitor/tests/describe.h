#pragma once
// Posted records as short texts, so a test can compare whole sequences:
// "origincode|tag|status|type|category|eventtext".
#include <string>
#include <vector>

#include "core/message.h"

namespace telvar::testing {

inline std::string Describe(const TTelvarMessage& m) {
  return m.origincode + "|" + std::to_string(m.tagnumber) + "|" + std::to_string(m.status) + "|" +
         std::to_string(m.type) + "|" + std::to_string(m.category) + "|" + m.eventtext;
}

inline std::vector<std::string> Describe(const std::vector<TTelvarMessage>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(Describe(m));
  return out;
}

}  // namespace telvar::testing
