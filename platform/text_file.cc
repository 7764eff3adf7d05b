/*
 * Reads whole files with plain POSIX calls. It replaces a file by writing a uniquely named
 * sibling, setting its mode, flushing it and renaming it over the target. WriteTextFileAtomically
 * only picks the mode, from the existing regular file or its default, and hands on to
 * ReplaceFileContents. Every failure fills error through Why, which must run before any later call
 * can change errno.
 */
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace telvar::platform {
namespace {

std::string Why(const char* what, const std::filesystem::path& file) {
  return std::string(what) + " " + file.string() + ": " + std::strerror(errno);
}

}  // namespace

FileRead ReadTextFile(const std::filesystem::path& file, std::string& text, std::string& error) {
  text.clear();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is not an error: error stays untouched and text stays empty.
    if (errno == ENOENT) return FileRead::kMissing;
    error = Why("Cannot open", file);
    return FileRead::kFailed;
  }
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Why("Cannot read", file);
      ::close(fd);
      // Partial content is dropped, so a failed read never looks like a short file.
      text.clear();
      return FileRead::kFailed;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return FileRead::kRead;
}

bool WriteTextFileAtomically(const std::filesystem::path& file, std::string_view text, std::string& error,
                             mode_t new_file_mode) {
  mode_t mode = new_file_mode;
  struct stat existing {};
  // lstat does not follow links, so a link at the name never lends its target's mode; a regular
  // file at 0600 makes mode 0600.
  if (::lstat(file.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
  return ReplaceFileContents(file, text, mode, error);
}

bool ReplaceFileContents(const std::filesystem::path& file, std::string_view text, mode_t mode,
                         std::string& error) {
  // The temporary sits in the same folder, so the final rename stays on one file system and
  // replaces the name in one step.
  std::string temporary = file.string() + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = Why("Cannot create a file beside", file);
    return false;
  }
  auto fail = [&](const char* what) {
    error = Why(what, temporary);
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("Cannot write");
    done += static_cast<std::size_t>(n);
  }
  // mkostemp creates the file with owner-only bits, so the wanted mode is set explicitly before
  // the file gets its name.
  if (::fchmod(fd, mode) != 0) return fail("Cannot set the permissions of");
  // The data reaches the disk before the rename, so a crash cannot leave the name pointing at an
  // empty file.
  if (::fsync(fd) != 0) return fail("Cannot flush");
  if (::close(fd) != 0) {
    error = Why("Cannot write", temporary);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    error = Why("Cannot replace", file);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool CreateFileIfMissing(const std::filesystem::path& file, mode_t mode, std::string& error) {
  // With O_EXCL, anything already at the name, including a dangling link, fails with EEXIST
  // instead of being opened or followed.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return true;
    error = Why("Cannot create", file);
    return false;
  }
  // The umask may have taken bits away; the mode asked for is the mode meant.
  const bool ok = ::fchmod(fd, mode) == 0;
  if (!ok) error = Why("Cannot set the permissions of", file);
  ::close(fd);
  return ok;
}

bool CreateFolderIfMissing(const std::filesystem::path& folder, mode_t mode, std::string& error) {
  std::error_code failure;
  if (!folder.parent_path().empty()) std::filesystem::create_directories(folder.parent_path(), failure);
  if (::mkdir(folder.c_str(), mode) == 0) {
    if (::chmod(folder.c_str(), mode) == 0) return true;
  } else if (errno == EEXIST) {
    return true;
  }
  error = Why("Cannot create the folder", folder);
  return false;
}

}  // namespace telvar::platform
