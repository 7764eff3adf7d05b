#pragma once
// Uses up every file descriptor this process may open, so a test can show
// what a server does when accept fails with EMFILE. The soft limit is lowered
// to a little above the descriptors already open (so only a few are taken),
// the rest are filled with /dev/null; Release gives them back and restores the
// limit. While it holds them no thread of the process can open anything.
#include <sys/resource.h>

#include <vector>

namespace telvar::testing {

// The sanitizer build's type checks open a pipe to probe memory the first
// time they meet a type; with no descriptor left they report a fault that is
// not there. Tests that use up descriptors skip themselves in that build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerNeedsDescriptors = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
inline constexpr bool kSanitizerNeedsDescriptors = true;
#else
inline constexpr bool kSanitizerNeedsDescriptors = false;
#endif
#else
inline constexpr bool kSanitizerNeedsDescriptors = false;
#endif
inline constexpr const char* kSanitizerNeedsDescriptorsReason =
    "the sanitizers' type checks need descriptors of their own; runs in builds without sanitizers";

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
