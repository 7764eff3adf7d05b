// A stand-in for the engine in the wrapper's tests, built as "telvarengine".
//
// It tells the test what happens to it through $NOTIFY_SOCKET (the test's
// socket, inherited from the wrapper): "ENGINE=start <pid> <arguments>",
// "ENGINE=term" and "ENGINE=exit <code>". Its behaviour comes from the
// environment:
//   STANDIN_RUNS       file that counts the starts (one byte per start)
//   STANDIN_CODES      exit codes of the 1st, 2nd, ... start ("1,0"); the
//                      last one repeats; default 0
//   STANDIN_RUN_MS     exits by itself after this long; default: waits
//   STANDIN_TERM_CODE  exit code after SIGTERM (the quit message); default 0
// SIGUSR1 makes it exit at once with its chosen code.
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

int EnvironmentNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// Counts this start in the runs file and returns its index (0 for the first).
int CountStart() {
  const char* path = std::getenv("STANDIN_RUNS");
  if (path == nullptr) return 0;
  std::FILE* file = std::fopen(path, "a+");
  if (file == nullptr) return 0;
  std::fseek(file, 0, SEEK_END);
  long index = std::ftell(file);
  std::fputc('x', file);
  std::fclose(file);
  return static_cast<int>(index);
}

int ChosenCode(int index) {
  const char* codes = std::getenv("STANDIN_CODES");
  if (codes == nullptr || *codes == '\0') return 0;
  std::vector<int> list;
  std::string text(codes);
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t comma = text.find(',', begin);
    if (comma == std::string::npos) comma = text.size();
    list.push_back(std::atoi(text.substr(begin, comma - begin).c_str()));
    begin = comma + 1;
  }
  return list[std::min<size_t>(static_cast<size_t>(index), list.size() - 1)];
}

void Tell(const std::string& text) { sd_notify(0, ("ENGINE=" + text).c_str()); }

}  // namespace

int main(int argc, char** argv) {
  sigset_t blocked_at_start;
  sigprocmask(SIG_SETMASK, nullptr, &blocked_at_start);
  std::string start = "start " + std::to_string(getpid());
  for (int i = 1; i < argc; ++i) start += std::string(" ") + argv[i];
  if (sigismember(&blocked_at_start, SIGTERM)) start += " (SIGTERM blocked)";

  const int code = ChosenCode(CountStart());
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  Tell(start);

  int signal = 0;
  int run_ms = EnvironmentNumber("STANDIN_RUN_MS", -1);
  if (run_ms < 0) {
    sigwait(&set, &signal);
  } else {
    timespec wait{run_ms / 1000, (run_ms % 1000) * 1000000L};
    signal = sigtimedwait(&set, nullptr, &wait);
  }
  int exit_code = code;
  if (signal == SIGTERM) {
    Tell("term");
    exit_code = EnvironmentNumber("STANDIN_TERM_CODE", 0);
  }
  Tell("exit " + std::to_string(exit_code));
  return exit_code;
}
