#pragma once
// A program started by a test, stopped only through its own process id.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace telvar::testing {

// Files that take the child's standard output and error (created or
// truncated); an empty path leaves the stream as the test's own.
struct ChildOutput {
  std::filesystem::path out;
  std::filesystem::path err;
};

class ChildProcess {
 public:
  // Starts `program` with `arguments`; `environment` entries are added to (or
  // replace those of) the test's own environment. Throws when it cannot start.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment = {}, const ChildOutput& output = {});
  // Kills the process (SIGKILL) if it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal) const;
  // Waits at most `timeout` for the process to end. Returns its exit status
  // (the exit code, or 128 + the signal number), nothing on time-out.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  // True once the process blocks the given signal (how the engine shows that
  // it is ready to take its quit signal), false when the deadline passed.
  bool WaitUntilBlocking(int signal, std::chrono::milliseconds timeout) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A program run to its end by a test, with what it printed.
struct ProgramRun {
  int status = -1;  // exit status as WaitForExit gives it; -1 when it did not end in time
  std::string out, err;
};
ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace telvar::testing
