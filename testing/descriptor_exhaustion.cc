/*
 * Fills the process's descriptor table so tests can watch opens and accepts fail with EMFILE, then
 * gives the descriptors back.
 */
#include "testing/descriptor_exhaustion.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace telvar::testing {
namespace {

int HighestOpenDescriptor() {
  // Starting at 2 covers the standard streams when /proc cannot be read; "." and ".." read as 0.
  int highest = 2;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (fd > highest) highest = fd;
    }
    ::closedir(dir);
  }
  return highest;
}

}  // namespace

DescriptorExhaustion::DescriptorExhaustion() {
  if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
  rlimit lower = saved_;
  // With descriptors up to 40 open, the limit becomes 56, allowing only descriptors 0 to 55.
  lower.rlim_cur = static_cast<rlim_t>(HighestOpenDescriptor() + 16);
  if (lower.rlim_cur < saved_.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &lower) == 0) lowered_ = true;
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // Any other error stops the filling without counting as exhausted.
      exhausted_ = errno == EMFILE;
      break;
    }
    held_.push_back(fd);
    if (held_.size() > 100000) break;  // no limit to speak of: give up
  }
}

void DescriptorExhaustion::FreeOne() {
  if (held_.empty()) return;
  ::close(held_.back());
  held_.pop_back();
}

void DescriptorExhaustion::Release() {
  for (int fd : held_) ::close(fd);
  held_.clear();
  if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  lowered_ = false;
}

}  // namespace telvar::testing
