#pragma once
// Trigger lists: the moments at which schedule subjects switch on within a
// range of time, for programs that act at those moments rather than ask
// "is it on now?". TSchedList::GetTriggerList fills one.
//
// Contract: a plain value type, one owner at a time. Triggers stay sorted by
// time; triggers of equal time keep the order in which they were added.
#include <string>
#include <vector>

#include "core/datetime.h"

namespace telvar {

// Bracket index of a trigger that comes from a manually scheduled hour.
inline constexpr int kManualTrigger = -1;

struct TTrigger {
  TDateTime time = 0;
  std::string subject_id;
  int bracket = kManualTrigger;  // 0–7, or kManualTrigger

  bool operator==(const TTrigger&) const = default;
};

class TTriggerList {
 public:
  // Inserts before the first trigger with a later time.
  void Add(TTrigger trigger);
  void Clear() { triggers_.clear(); }

  int Count() const { return static_cast<int>(triggers_.size()); }
  const TTrigger& operator[](int index) const { return triggers_.at(static_cast<std::size_t>(index)); }
  std::vector<TTrigger>::const_iterator begin() const { return triggers_.begin(); }
  std::vector<TTrigger>::const_iterator end() const { return triggers_.end(); }

 private:
  std::vector<TTrigger> triggers_;
};

}  // namespace telvar
