/*
 * Reads facts about the running process and its host from Linux sources: the resident set size
 * from /proc/self/status, the host name, the effective user's passwd entry, the effective uid and
 * the pid. The functions share no state, and each returns an empty result instead of failing.
 */
#include "platform/process.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace telvar::platform {

std::optional<std::uint64_t> ResidentBytes() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return std::nullopt;
  char line[256];
  std::optional<std::uint64_t> result;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "VmRSS: %llu kB", &kib) == 1) {
      // VmRSS is reported in kB, so "VmRSS: 2048 kB" gives 2097152 bytes; a file with no such line
      // gives nothing.
      result = static_cast<std::uint64_t>(kib) * 1024;
      break;
    }
  }
  std::fclose(status);
  return result;
}

std::string ShortHostName() {
  char name[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating NUL even when a long name is
  // truncated; "build01.lan" gives "build01", and a name with no dot stays whole.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  std::string host(name);
  return host.substr(0, host.find('.'));
}

std::string EffectiveUserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit, and a 16384-byte buffer is used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found left null when the uid has no entry, so both cases are
  // checked.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return found->pw_name != nullptr ? found->pw_name : "";
}

bool IsElevated() { return ::geteuid() == 0; }

int CurrentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace telvar::platform
