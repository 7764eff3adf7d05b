/*
 * Keeps the dispatch message list's per-sequence-number holder counts in step with its items.
 * Every add or removal goes through Count, so SequenceInUse and NumbersInUse answer without
 * scanning the messages.
 */
#include "engine/shared_lists.h"

#include "engine/dispatch_types.h"

namespace telvar {

namespace {
constexpr int kHighestSequenceNumber = 9999;
}  // namespace

// holders_ gets 10000 entries so that number 9999 indexes directly; entry 0 is never counted.
TDispatchMessageList::TDispatchMessageList() : holders_(kHighestSequenceNumber + 1, 0) {}
TDispatchMessageList::~TDispatchMessageList() = default;

void TDispatchMessageList::Count(const TDispatchMessage* message, int step) {
  if (message == nullptr) return;
  const int number = message->sequencenumber;
  if (number < 1 || number > kHighestSequenceNumber) return;
  std::uint16_t& holders = holders_[static_cast<std::size_t>(number)];
  // Take two messages numbered 7. The first push moves 0 to 1 and counts the number, and the
  // second, 1 to 2, does not; the number leaves the count only when the last holder goes.
  if (holders == 0 && step > 0) ++numbers_in_use_;
  holders = static_cast<std::uint16_t>(holders + step);
  if (holders == 0 && step < 0) --numbers_in_use_;
}

void TDispatchMessageList::push_back(std::unique_ptr<TDispatchMessage> message) {
  Count(message.get(), +1);
  items_.push_back(std::move(message));
}

TDispatchMessageList::const_iterator TDispatchMessageList::erase(const_iterator position) {
  Count(position->get(), -1);
  return items_.erase(position);
}

void TDispatchMessageList::pop_back() {
  Count(items_.back().get(), -1);
  items_.pop_back();
}

bool TDispatchMessageList::SequenceInUse(int number) const {
  return number >= 1 && number <= kHighestSequenceNumber && holders_[static_cast<std::size_t>(number)] > 0;
}

TDispatchList::TDispatchList() = default;
TDispatchList::~TDispatchList() = default;
TClientQueueList::TClientQueueList() = default;
TClientQueueList::~TClientQueueList() = default;

}  // namespace telvar
