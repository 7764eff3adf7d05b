/*
 * Joins filter words with a line break between neighbours; no words give an empty key.
 */
#include "drivers/toolkit/tag_matching.h"

namespace telvar {

std::string JoinFilterWords(const TFilterList& filter) {
  std::string out;
  for (const std::string& word : filter.Words()) {
    if (!out.empty()) out += '\n';
    out += word;
  }
  return out;
}

}  // namespace telvar
