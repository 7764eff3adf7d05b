/*
 * Turns a filter text into upper-cased words and quoted phrases, and tests whether an upper-cased
 * incoming text holds all of them. SetText rebuilds `words_` from scratch on each call, and Match
 * only reads it.
 */
#include "drivers/toolkit/filter_list.h"

#include <algorithm>

#include "drivers/toolkit/text_reading.h"

namespace telvar {

void TFilterList::SetText(std::string_view text) {
  text_ = std::string(text);
  words_.clear();
  if (text.empty()) return;
  const std::string upper = UpperCaseText(text);
  const std::string_view all(upper);
  size_t position = 0;
  while (position < all.size()) {
    if (all[position] != '"') {
      size_t blank = all.find(' ', position);
      if (blank == std::string_view::npos) blank = all.size();
      std::string_view word = TrimBlanks(all.substr(position, blank - position));
      if (!word.empty()) words_.emplace_back(word);
      // This skips the blank. At the last word `blank` is the size, so `position` moves past the
      // end and the loop stops.
      position = blank + 1;
      continue;
    }
    size_t start = position + 1;
    size_t close = all.find('"', start);
    // A quote followed by another byte stays in the phrase: "A"B C" gives the phrase A"B C.
    while (close != std::string_view::npos && close + 1 < all.size() && all[close + 1] != ' ') {
      close = all.find('"', close + 1);
    }
    if (close == std::string_view::npos) close = all.size();
    if (close > start) words_.emplace_back(all.substr(start, close - start));
    position = close + 2;
  }
  // The words are upper-cased already, so a byte-wise order is the
  // case-insensitive one.
  std::sort(words_.begin(), words_.end(), std::greater<>());
}

bool TFilterList::Match(std::string_view upper_text) const {
  // Each word is searched as a substring anywhere, not as a whole word, so PUMP matches PUMPS
  // FAILED.
  return std::all_of(words_.begin(), words_.end(),
                     [upper_text](const std::string& word) { return upper_text.find(word) != std::string_view::npos; });
}

}  // namespace telvar
