/*
 * Starts test programs with posix_spawn and tracks each one by its process id: a ChildProcess
 * merges given variables into the test's environment, may send standard output and error to files,
 * and can be signalled, polled for its exit or checked through /proc for a blocked signal. The
 * status is stored after the one successful reap, so later waits, signals and the destructor leave
 * that id alone. RunProgram runs a program through /bin/sh and returns its status and captured
 * output once the child is gone.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <iterator>
#include <thread>

#include "testing/temp_dir.h"

extern char** environ;

namespace telvar::testing {

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, const ChildOutput& output) {
  std::vector<std::string> args{program.string()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::map<std::string, std::string> env;
  // Copying into a map first lets a given variable replace the inherited one instead of appearing
  // twice.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t equals = entry.find('=');
    if (equals != std::string::npos) env[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  for (const auto& [k, v] : environment) env[k] = v;
  std::vector<std::string> env_entries;
  for (const auto& [k, v] : env) env_entries.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  // These pointers point into args and env_entries, which must keep their size until posix_spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child starts with the default signal mask, whatever the test blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  constexpr int kOutputFlags = O_WRONLY | O_CREAT | O_TRUNC;
  // Each file is opened in the child before the program runs, with mode 0600 when it is created.
  if (!output.out.empty()) posix_spawn_file_actions_addopen(&files, 1, output.out.c_str(), kOutputFlags, 0600);
  if (!output.err.empty()) posix_spawn_file_actions_addopen(&files, 2, output.err.c_str(), kOutputFlags, 0600);
  int error = posix_spawn(&pid_, program.c_str(), &files, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(error));
}

ChildProcess::~ChildProcess() {
  // A child already reaped is not killed, since its id may by then belong to another process.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A child ended by SIGTERM (15) reports 143, as a shell would.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling interval of the wait, not a delay
  }
}

bool ChildProcess::WaitUntilBlocking(int signal, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // SigBlk is a hexadecimal mask with bit n-1 for signal n; SIGTERM, 15, is bit 14.
  const unsigned long long bit = 1ULL << (signal - 1);
  for (;;) {
    // Every thread is looked at: while the main thread waits in sigtimedwait
    // the kernel shows the waited-for signals as unblocked for that thread.
    std::error_code error;
    // With the error code, a process whose task folder is gone reads as not blocking until the
    // deadline instead of throwing.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
      std::ifstream status(task.path() / "status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
          unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
          if (mask & bit) return true;
        }
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment, std::chrono::milliseconds timeout) {
  TempDir files;
  const std::filesystem::path out = files.path() / "out", err = files.path() / "err";
  // The shell only sets up the files; exec leaves the program with its own process id.
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" < /dev/null > \"" + out.string() + "\" 2> \"" +
                                              err.string() + "\"",
                                    program.string()};
  shell.insert(shell.end(), arguments.begin(), arguments.end());
  ProgramRun run;
  {
    ChildProcess process("/bin/sh", shell, environment);
    run.status = process.WaitForExit(timeout).value_or(-1);
  }
  auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  run.out = read(out);
  run.err = read(err);
  return run;
}

}  // namespace telvar::testing
