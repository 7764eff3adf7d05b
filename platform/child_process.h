#pragma once
// A child program started without a shell: the arguments go to the program
// exactly as given, so no path or word can change what runs.
//
// The child gets the parent's environment and working directory, a default
// signal mask and default signal actions (the parent may block its quit
// signals), and no descriptors but 0, 1 and 2 (everything else we open is
// close-on-exec). It is held by a pidfd, so signalling it can never reach a
// process that happens to reuse its id after it ended.
//
// Not thread-safe: one owner. Destroying a child that still runs kills it
// with SIGKILL and reaps it, so no zombie is left behind.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvar::platform {

class ChildProcess {
 public:
  // Starts `arguments[0]` (looked up in PATH when it has no "/") with the
  // arguments. With `capture_output` its standard output is collected and
  // returned by Output(); otherwise it shares ours. With `merge_errors` as
  // well, its standard error goes into the same output (where a tool such as
  // systemctl says why it failed). Returns nothing and sets `error` (an errno
  // value) when the program cannot be started.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments, bool capture_output,
                                             int& error, bool merge_errors = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // Readable once the child has ended (for poll()).
  int pidfd() const { return pidfd_; }

  // Waits at most `timeout` (negative: without limit) for the child to end
  // and reaps it. True once it has ended.
  bool WaitFor(std::chrono::milliseconds timeout);
  bool Ended() const { return exit_code_.has_value(); }
  // The exit code once ended; a child ended by a signal reports 128 + signal.
  std::optional<int> ExitCode() const { return exit_code_; }
  // Sends a signal while the child has not been reaped; false otherwise.
  bool Signal(int signal);
  // Captured standard output (complete once ended).
  const std::string& Output() const { return output_; }

 private:
  ChildProcess() = default;
  void ReadOutput(bool until_end);

  int pid_ = -1;
  int pidfd_ = -1;
  int output_fd_ = -1;
  std::string output_;
  std::optional<int> exit_code_;
};

// Runs a program to its end, collecting its standard output (and its
// standard error with `merge_errors`).
struct CommandResult {
  int start_error = 0;  // errno when it could not be started
  int exit_code = -1;   // valid when start_error is 0
  std::string output;
  bool Succeeded() const { return start_error == 0 && exit_code == 0; }
};
CommandResult RunCommand(const std::vector<std::string>& arguments, bool merge_errors = false);

}  // namespace telvar::platform
