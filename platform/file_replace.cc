/*
 * Writes the content into an exclusively created temporary beside the target, sets its mode, and
 * renames it into place, removing the temporary on any failure.
 */
#include "platform/file_replace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace telvar::platform {

bool ReplaceFileContents(const std::filesystem::path& file, std::string_view content, mode_t mode,
                         std::string& error) {
  // The template stays in the target's folder, so the final rename never crosses file systems.
  std::string temp = file.string() + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "Cannot write " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  auto fail = [&](const char* what) {
    error = std::string(what) + " " + file.string() + ": " + std::strerror(errno);
    ::unlink(name.data());
    return false;
  };
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close may change errno, and fail builds its message from errno, so the write's own error
      // is restored first.
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return fail("Cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return fail("Cannot write");
  }
  // close can report a write error deferred until then, so its result is checked before the
  // rename.
  if (::close(fd) != 0) return fail("Cannot write");
  if (::rename(name.data(), file.c_str()) != 0) return fail("Cannot replace");
  return true;
}

}  // namespace telvar::platform
