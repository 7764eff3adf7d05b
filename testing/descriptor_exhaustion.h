#pragma once
// Uses up every file descriptor this process may open, so a test can show
// what a server does when accept fails with EMFILE. The soft limit is lowered
// to a little above the descriptors already open (so only a few are taken),
// the rest are filled with /dev/null; Release gives them back and restores the
// limit. While it holds them no thread of the process can open anything.
#include <sys/resource.h>

#include <vector>

namespace telvar::testing {

class DescriptorExhaustion {
 public:
  DescriptorExhaustion();
  ~DescriptorExhaustion() { Release(); }
  DescriptorExhaustion(const DescriptorExhaustion&) = delete;
  DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

  // True when the process really is out of descriptors.
  bool Exhausted() const { return exhausted_; }
  // Gives one descriptor back, for the test's own client socket.
  void FreeOne();
  void Release();

 private:
  rlimit saved_{};
  bool lowered_ = false;
  bool exhausted_ = false;
  std::vector<int> held_;
};

}  // namespace telvar::testing
