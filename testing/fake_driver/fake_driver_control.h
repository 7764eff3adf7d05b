#pragma once
// The test side of the fake driver module: a control folder through which a
// test queues messages and replies for the driver to read, sets its
// behaviour, and reads back what the engine sent and called. Works the same
// whether the module is loaded in the test process or in an engine process.
//
// Folder layout: control (key=value lines, read on every call), messages/*.msg
// (pipe text, read in name order and deleted), replies/*.rpl (key=value
// lines), sent.log and calls.log (one line per call, appended by the driver).
#include <filesystem>
#include <string>
#include <vector>

#include "core/message.h"

namespace telvar::testing {

struct FakeSend {
  bool is_reply = false;     // SendReply, otherwise SendMessage
  int recipient_number = 0;  // SendMessage only
  int actuator_value = 0;    // SendMessage only
  TTelvarMessage record;     // the arguments as a record (tagnumber for replies)
};

class FakeDriverControl {
 public:
  explicit FakeDriverControl(std::filesystem::path folder);
  const std::filesystem::path& folder() const { return folder_; }
  // The driver properties document that points the driver at this folder.
  std::string DriverProperties() const;

  // Behaviour keys: start_failures=N (Start fails N times), start_fail=1,
  // send_fail=1, send_fail_recipient=N, reply_fail=1, read_fail=1,
  // read_reply_fail=1, shutdown_allowed=0, error_text=..., send_block_ms=N,
  // shutdown_block_ms=N (Shutdown, called on the dispatcher's thread, hangs).
  void Set(const std::string& key, const std::string& value);

  // Queues a message for the driver to read (origincode, msgtime, tagnumber,
  // type, category, status, eventtext, reviser are used).
  void QueueMessage(const TTelvarMessage& record);
  // Queues a reply from a recipient.
  void QueueReply(int recipient_number, int sequencenumber, int status, const std::string& reviser);

  std::vector<FakeSend> Sent() const;
  std::vector<std::string> Calls() const;

 private:
  std::filesystem::path folder_;
  int serial_ = 0;
};

}  // namespace telvar::testing
