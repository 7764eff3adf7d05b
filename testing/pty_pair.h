#pragma once
// A pseudo-terminal pair standing in for a serial line: the code under test
// opens SlavePath() as its serial port, the test (or a simulated device)
// talks through Master().
//
// The pair keeps a slave descriptor of its own open, so the master never sees
// a hang-up while the code under test closes and reopens the port. The slave
// starts in raw mode.
#include <memory>
#include <string>

#include "platform/byte_stream.h"

namespace telvar::testing {

class PtyPair {
 public:
  PtyPair();  // throws std::runtime_error when no pty can be made
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& SlavePath() const { return slave_path_; }
  platform::FdStream& Master() { return *master_; }

 private:
  std::unique_ptr<platform::FdStream> master_;
  int slave_fd_ = -1;
  std::string slave_path_;
};

}  // namespace telvar::testing
