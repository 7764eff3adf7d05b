#pragma once
// Word filters: the tag and solve filters of the SMS and serial drivers,
// matched against incoming texts.
//
// A filter text is outside input (typed by a user, stored in a property
// document); every byte string is accepted. A TFilterList is a value; one
// thread at a time.
#include <string>
#include <string_view>
#include <vector>

namespace telvar {

class TFilterList {
 public:
  TFilterList() = default;
  explicit TFilterList(std::string_view text) { SetText(text); }

  // Keeps `text` and cuts its upper-cased form into words: a word runs to the
  // next blank and is trimmed (so extra blanks give no words); a double quote
  // opens a phrase that runs, blanks and all, to the next double quote that
  // is followed by a blank or ends the text (or to the end when none does).
  // Empty words and phrases are dropped. The words are kept sorted in
  // descending order.
  void SetText(std::string_view text);
  const std::string& Text() const { return text_; }
  const std::vector<std::string>& Words() const { return words_; }

  // True when every word occurs in `upper_text`, which the caller has
  // upper-cased with UpperCaseText. An empty filter matches every text.
  bool Match(std::string_view upper_text) const;

 private:
  std::string text_;
  std::vector<std::string> words_;
};

}  // namespace telvar
