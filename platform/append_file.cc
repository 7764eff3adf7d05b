/*
 * Wraps a POSIX descriptor opened for appending, with retry loops around write, fdatasync and
 * read. Every failure fills the caller's error string with the call's name, the path and the errno
 * text. ReadBinaryFile reads a whole file the same way.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace telvar::platform {

namespace {
// Reads errno at the call, so it must follow the failed system call before anything else can
// change errno.
std::string ErrnoText(std::string_view what, const std::filesystem::path& file) {
  return std::string(what) + " " + file.string() + ": " + std::strerror(errno);
}
}  // namespace

std::unique_ptr<AppendFile> AppendFile::Open(const std::filesystem::path& file, std::string& error, unsigned mode) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; O_CLOEXEC
  // keeps the descriptor out of exec'd children.
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                                static_cast<mode_t>(mode));
  if (descriptor < 0) {
    error = ErrnoText("cannot open", file);
    return nullptr;
  }
  // The constructor is private, so every AppendFile holds a descriptor that opened successfully.
  return std::unique_ptr<AppendFile>(new AppendFile(descriptor, file));
}

AppendFile::~AppendFile() { ::close(descriptor_); }

bool AppendFile::Append(std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = ErrnoText("cannot write", path_);
      return false;
    }
    // A write of zero bytes would otherwise loop forever without progress.
    if (written == 0) {
      error = "cannot write " + path_.string() + ": no progress";
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool AppendFile::SyncData(std::string& error) {
  while (::fdatasync(descriptor_) != 0) {
    if (errno == EINTR) continue;
    error = ErrnoText("cannot sync", path_);
    return false;
  }
  return true;
}

bool AppendFile::Truncate(std::uint64_t size, std::string& error) {
  if (::ftruncate(descriptor_, static_cast<off_t>(size)) != 0) {
    error = ErrnoText("cannot truncate", path_);
    return false;
  }
  return true;
}

std::uint64_t AppendFile::Size() const {
  struct stat status {};
  // A failed fstat reads as 0, the same as an empty file.
  if (::fstat(descriptor_, &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

bool ReadBinaryFile(const std::filesystem::path& file, std::string& bytes, std::string& error) {
  // Cleared first; on a read error `bytes` keeps what was read before the failure.
  bytes.clear();
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) {
    error = ErrnoText("cannot open", file);
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = ErrnoText("cannot read", file);
      ::close(descriptor);
      return false;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(descriptor);
  return true;
}

}  // namespace telvar::platform
