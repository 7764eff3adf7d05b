#pragma once
// What the wrapper's tests share: a notification socket of the test's own
// that records what the wrapper (and the stand-in engine) report, and small
// executable scripts that stand in for systemctl and useradd.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telvar::service::testing {

// A datagram socket bound at `path`; set NOTIFY_SOCKET to path() so that
// sd_notify reports here.
class NotifyRecorder {
 public:
  explicit NotifyRecorder(const std::filesystem::path& path);
  ~NotifyRecorder();
  NotifyRecorder(const NotifyRecorder&) = delete;
  NotifyRecorder& operator=(const NotifyRecorder&) = delete;
  const std::string& path() const { return path_; }

  // The next message, waiting at most `timeout`; nothing when none came.
  std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::string path_;
  int fd_ = -1;
};

// A message in short form: the STATUS text of a state ("QARN-Telvar running"),
// or "engine start /RUNASSERVICE", "engine term", "engine exit <code>" for the
// stand-in's reports (the pid left out).
std::string Summary(const std::string& message);
// The pid in an "ENGINE=start <pid> ..." message; 0 for other messages.
int StartedPid(const std::string& message);

// Writes an executable file.
void WriteScript(const std::filesystem::path& path, const std::string& text);
std::string ReadFile(const std::filesystem::path& path);
std::vector<std::string> ReadLines(const std::filesystem::path& path);

// The shared fake systemctl (testing/fake_systemctl.h) in `folder`.
void WriteFakeSystemctl(const std::filesystem::path& folder);
// A fake useradd in `folder`: appends its arguments to "useradd.calls"; fails
// with status 9 when "fail-useradd" exists.
void WriteFakeUseradd(const std::filesystem::path& folder);

}  // namespace telvar::service::testing
