#pragma once
// The tags of one monitor of a driver that receives free texts (device lines,
// SMS), and how such a text finds its tag.
//
// Matching order: tags whose joined filter words sort later come first, so a
// longer filter ("PUMP 2 FAIL") is tried before a shorter one it extends
// ("PUMP 2"); among equal filters the deeper tag path wins; otherwise the order
// in which tags were added stays. The first tag whose filter matches the
// upper-cased text takes it; a text no tag takes becomes a message of the
// monitor itself ("L<monitor key>", the text as received).
//
// A single tag (one that is solved again) with a solve filter turns a matching
// text into a "solved" notification; the same solve twice in a row is handed
// out once. A tag keeps its tag number only when single, unless the driver
// keeps every number (command mode polls tags by number).
//
// Not thread-safe: a driver uses its tags from its own thread only.
#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.h"
#include "drivers/toolkit/filter_list.h"
#include "drivers/toolkit/text_reading.h"
#include "platform/clock.h"

namespace telvar {

// The filter's words joined by line breaks: the key that orders tags (and a
// serial driver's channels).
std::string JoinFilterWords(const TFilterList& filter);

// `Properties` is a driver's tag document: int type, category; bool single;
// TFilterList filter, solve_filter; std::string forward (the text handed out
// instead of the received one, when set) and reply (sent back by the driver).
template <typename Properties>
class TTagMatcher {
 public:
  static constexpr int kSolvedStatus = kStatusNotification + kKindSolved;

  struct Tag {
    Properties properties;
    int tag_number = -1;  // -1: the engine finds the tag by its path
    int last_status = 0;
    int depth = 1;        // levels of the path: its backslashes, plus one
    std::string path;
    std::string words;    // JoinFilterWords(properties.filter)
  };

  // Adds a tag in matching order; `keep_number` keeps the number of a tag
  // that is not single as well.
  void Add(Properties properties, int tag_number, std::string_view path, bool keep_number) {
    Tag tag;
    tag.properties = std::move(properties);
    tag.path = std::string(path);
    if (tag.properties.single || keep_number) tag.tag_number = tag_number;
    tag.depth += static_cast<int>(std::count(tag.path.begin(), tag.path.end(), '\\'));
    tag.words = JoinFilterWords(tag.properties.filter);
    auto position = tags_.begin();
    for (; position != tags_.end(); ++position) {
      const int order = position->words.compare(tag.words);
      if (order < 0 || (order == 0 && position->depth < tag.depth)) break;
    }
    tags_.insert(position, std::move(tag));
  }

  // Event mode: `transformed` (the received text after the monitor's
  // transform) goes to the first tag whose filter matches, and that tag's
  // message, if any, to the end of `out`. Without a match the monitor's own
  // message with `received` goes there instead. Returns the matching tag (its
  // reply is the caller's to send), else null.
  Tag* Take(const std::string& monitor_key, const std::string& received, const std::string& transformed,
            const platform::Clock& clock, std::deque<TTelvarMessage>& out) {
    const std::string upper = UpperCaseText(transformed);
    for (Tag& tag : tags_) {
      if (!tag.properties.filter.Match(upper)) continue;
      HandOut(tag, transformed, upper, tag.properties.single, clock, out);
      return &tag;
    }
    TTelvarMessage record(clock);
    record.origincode = "L" + monitor_key;
    record.eventtext = received;
    out.push_back(std::move(record));
    return nullptr;
  }

  // The message of `tag` for `text` (`upper`: the text upper-cased), to the
  // end of `out`, unless it repeats a solve; with its tag number when
  // `with_number`.
  static void HandOut(Tag& tag, const std::string& text, const std::string& upper, bool with_number,
                      const platform::Clock& clock, std::deque<TTelvarMessage>& out) {
    const bool solve = tag.properties.single && !tag.properties.solve_filter.Words().empty() &&
                       tag.properties.solve_filter.Match(upper);
    if (solve && tag.last_status == kSolvedStatus) return;
    TTelvarMessage record(clock);
    record.origincode = tag.path;
    if (solve) record.status = kSolvedStatus;
    record.type = tag.properties.type;
    record.category = tag.properties.category;
    if (with_number) record.tagnumber = tag.tag_number;
    record.eventtext = tag.properties.forward.empty() ? text : tag.properties.forward;
    tag.last_status = record.status;
    out.push_back(std::move(record));
  }

  std::vector<Tag>& tags() { return tags_; }
  const std::vector<Tag>& tags() const { return tags_; }

 private:
  std::vector<Tag> tags_;
};

}  // namespace telvar
