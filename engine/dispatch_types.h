#pragma once
// The elements of the engine's shared lists. The dispatch tree, the messages
// under dispatch and the operator queues grow here with the dispatch logic;
// the engine process only creates, owns and frees them.
#include <deque>
#include <mutex>

#include "core/message.h"

namespace telvar {

class TDispatchRootItem {
 public:
  virtual ~TDispatchRootItem() = default;
};

class TDispatchMessage : public TTelvarMessage {
 public:
  using TTelvarMessage::TTelvarMessage;
  virtual ~TDispatchMessage() = default;
};

class TUIQueuesItem {
 public:
  int process_number = 0;
  TDateTime last_access = 0;
  std::mutex lock;
  std::deque<TCommunicationMessage> queue;
};

}  // namespace telvar
