/*
 * Starts a program with posix_spawnp, optionally piping its standard output (and standard error)
 * back, and tracks it through a pidfd. WaitFor polls the pidfd and the pipe together, appending
 * output as it arrives, then reaps with waitpid once the pidfd turns readable, which sets
 * exit_code_ and drains what is left. Signal and the destructor both depend on exit_code_, and
 * RunCommand is Start plus an unlimited WaitFor.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace telvar::platform {
namespace {

// Owns the spawn attributes for the duration of one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored dispositions survive exec, so a parent that ignores SIGPIPE, for one, would pass
    // that on; these signals start at their defaults instead.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) reports 137, one that exits with code 3 reports 3, and any other
  // status gives -1.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& arguments, bool capture_output,
                                                  int& error, bool merge_errors) {
  error = 0;
  if (arguments.empty() || arguments[0].empty()) {
    error = ENOENT;
    return nullptr;
  }
  std::vector<char*> argv;
  // posix_spawnp does not modify the strings, so the cast only fits its signature; the pointers
  // stay valid while `arguments` lives.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  int pipe_fds[2] = {-1, -1};
  if (capture_output) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      error = errno;
      return nullptr;
    }
    posix_spawn_file_actions_adddup2(&setup.actions_, pipe_fds[1], STDOUT_FILENO);
    if (merge_errors) posix_spawn_file_actions_adddup2(&setup.actions_, pipe_fds[1], STDERR_FILENO);
  }
  pid_t pid = -1;
  int result = ::posix_spawnp(&pid, argv[0], &setup.actions_, &setup.attributes_, argv.data(), environ);
  // The parent's write end must close on every path, or the read end never sees end of file while
  // the parent still holds it.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (result != 0) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    error = result;
    return nullptr;
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->output_fd_ = pipe_fds[0];
  child->pidfd_ = ::pidfd_open(pid, 0);
  if (child->pidfd_ < 0) {
    // Without a pidfd the child could not be signalled safely: end it now
    // (it cannot have been reaped yet, so its id is still ours).
    error = errno;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Cleared so the destructor neither signals nor waits for a child already reaped here.
    child->pid_ = -1;
    return nullptr;
  }
  return child;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_code_) {
    Signal(SIGKILL);
    WaitFor(std::chrono::milliseconds(-1));
  }
  if (output_fd_ >= 0) ::close(output_fd_);
  if (pidfd_ >= 0) ::close(pidfd_);
}

void ChildProcess::ReadOutput(bool until_end) {
  if (output_fd_ < 0) return;
  if (!until_end) {
    // The child is gone; take what its descendants left without waiting on them.
    ::fcntl(output_fd_, F_SETFL, ::fcntl(output_fd_, F_GETFL) | O_NONBLOCK);
  }
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
    if (got > 0) {
      output_.append(buffer, static_cast<size_t>(got));
      if (until_end) return;  // one chunk per wake-up; poll decides when to read again
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // EAGAIN comes only in the non-blocking drain, where descendants still hold the pipe, so it
    // stays open; end of file or any other error closes it, and then WaitFor polls only the pidfd.
    if (got < 0 && errno == EAGAIN) return;
    ::close(output_fd_);
    output_fd_ = -1;
    return;
  }
}

bool ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  if (exit_code_) return true;
  using Steady = std::chrono::steady_clock;
  const bool unlimited = timeout.count() < 0;
  const Steady::time_point deadline = Steady::now() + (unlimited ? std::chrono::milliseconds(0) : timeout);
  for (;;) {
    pollfd fds[2] = {{pidfd_, POLLIN, 0}, {output_fd_, POLLIN, 0}};
    int wait_ms = -1;
    if (!unlimited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      // Recomputed each pass, so a 500 ms wait interrupted after 200 ms polls for about 300 ms
      // next.
      wait_ms = left > 0 ? static_cast<int>(left) : 0;
    }
    int ready = ::poll(fds, output_fd_ >= 0 ? 2 : 1, wait_ms);
    if (ready < 0 && errno != EINTR) return false;
    // Reading while waiting keeps a child that writes more than the pipe holds from blocking and
    // never ending.
    if (ready > 0 && output_fd_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) ReadOutput(true);
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      int status = 0;
      pid_t reaped;
      while ((reaped = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
      }
      exit_code_ = reaped == pid_ ? DecodeStatus(status) : -1;
      ReadOutput(false);
      return true;
    }
    // A timed-out poll loops once more with a zero wait; only that empty last look ends the wait
    // with false.
    if (ready == 0 && wait_ms == 0) return false;
  }
}

bool ChildProcess::Signal(int signal) {
  if (exit_code_ || pidfd_ < 0) return false;
  return ::pidfd_send_signal(pidfd_, signal, nullptr, 0) == 0;
}

CommandResult RunCommand(const std::vector<std::string>& arguments, bool merge_errors) {
  CommandResult result;
  std::unique_ptr<ChildProcess> child = ChildProcess::Start(arguments, true, result.start_error, merge_errors);
  if (!child) return result;
  child->WaitFor(std::chrono::milliseconds(-1));
  // value_or(-1) covers a wait that ended in a poll error without reaping.
  result.exit_code = child->ExitCode().value_or(-1);
  result.output = child->Output();
  return result;
}

}  // namespace telvar::platform
