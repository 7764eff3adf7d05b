/*
 * Gives the wrapper's tests a datagram socket that collects sd_notify messages, helpers that
 * shorten those messages for comparison, and writers for small fake scripts. A NotifyRecorder is
 * bound in its constructor and read with Next until it is destroyed, which closes the socket and
 * removes its path; Summary and StartedPid take the strings Next returns.
 */
#include "service/tests/test_support.h"

#include "testing/fake_systemctl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace telvar::service::testing {

NotifyRecorder::NotifyRecorder(const std::filesystem::path& path) : path_(path.string()) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path plus its terminating zero must fit in sun_path, so a path of sizeof sun_path bytes or
  // more is refused before the copy.
  if (fd_ < 0 || path_.size() >= sizeof address.sun_path) throw std::runtime_error("notify socket");
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("bind notify socket: " + std::string(std::strerror(errno)));
  }
}

NotifyRecorder::~NotifyRecorder() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
}

std::optional<std::string> NotifyRecorder::Next(std::chrono::milliseconds timeout) {
  pollfd ready{fd_, POLLIN, 0};
  // A poll error and a time-out both give nothing; on a datagram socket each recv takes exactly
  // one message.
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  char buffer[4096];
  ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
  if (got < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(got));
}

std::string Summary(const std::string& message) {
  std::istringstream lines(message);
  std::string line;
  while (std::getline(lines, line)) {
    // The first matching line decides, so a message holding both STATUS= and ENGINE= lines is
    // summed up by whichever comes first.
    if (line.rfind("STATUS=", 0) == 0) return line.substr(7);
    // For "ENGINE=start 4711 /RUNASSERVICE" the rest is "4711 /RUNASSERVICE" and everything from
    // its first space is kept, giving "engine start /RUNASSERVICE"; a start without arguments
    // gives "engine start".
    if (line.rfind("ENGINE=start ", 0) == 0) {
      std::string rest = line.substr(13);
      size_t space = rest.find(' ');
      return "engine start" + (space == std::string::npos ? std::string() : rest.substr(space));
    }
    if (line.rfind("ENGINE=", 0) == 0) return "engine " + line.substr(7);
  }
  return message;
}

int StartedPid(const std::string& message) {
  if (message.rfind("ENGINE=start ", 0) != 0) return 0;
  // atoi stops at the first non-digit, so the space after the pid ends the number.
  return std::atoi(message.c_str() + 13);
}

void WriteScript(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of this statement, before the mode is
  // set to 0750.
  std::ofstream(path) << text;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void WriteFakeSystemctl(const std::filesystem::path& folder) { telvar::testing::WriteFakeSystemctl(folder); }

void WriteFakeUseradd(const std::filesystem::path& folder) {
  WriteScript(folder / "useradd", R"(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/useradd.calls"
[ -f "$dir/fail-useradd" ] && exit 9
exit 0
)");
}

}  // namespace telvar::service::testing
