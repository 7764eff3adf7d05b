// telvarsend: raises and answers qarnTelvar messages from shell scripts, cron
// jobs and other monitoring tools, through the client library. The exit
// status is 0 on success, otherwise the library's result code (2 for a bad
// command line), with one line on standard error.
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/qarntlvr.h"

namespace {

// Kept apart from the library's result codes (0, 4, 5, 8, 9 and 10), so a script can tell a bad
// command line from a failed call by the exit status alone.
constexpr int kUsageError = 2;

// Printed unchanged by -h and --help; the exit statuses it lists are the values that Report and
// Status return.
const char kHelp[] =
    "Usage: telvarsend [OPTIONS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Raises and answers messages of the local qarnTelvar engine.\n"
    "\n"
    "Commands:\n"
    "  error TEXT            raise an error; prints its sequence number\n"
    "  warning TEXT          raise a warning; prints its sequence number\n"
    "  hint TEXT             raise a hint (hints have no number)\n"
    "  update SEQ TEXT       replace the text of message SEQ\n"
    "  action SEQ            report that action was taken on message SEQ\n"
    "  solved SEQ            report message SEQ solved\n"
    "  rejected SEQ          report that no action could be taken on message SEQ\n"
    "  cancelled SEQ         report message SEQ cancelled\n"
    "  notify SEQ KIND       send a notification of KIND on message SEQ\n"
    "  reply SEQ KIND        send a reply of KIND on message SEQ (signed with your login name)\n"
    "  heartbeat             send one heartbeat, or with --every, one every N seconds\n"
    "                        until SIGINT or SIGTERM, which ends the engine's watch\n"
    "  status                exit 0 when the engine runs and is initialised, 5 when\n"
    "                        it does not run or is still starting (for health checks)\n"
    "\n"
    "KIND: action, solved, cancelled, rejected, dispatched, or a number 1 to 15.\n"
    "\n"
    "Options:\n"
    "  -a, --app NAME        application name, the second part of the origin code\n"
    "                        LM/NAME/SUB (default: telvarsend)\n"
    "  -s, --sub NAME        sub-process name, the third part of the origin code\n"
    "  -c, --category CAT    operator, support, rd or manager, or 1 to 4 (default: support)\n"
    "  -t, --timeout SEC     heartbeat: the engine alarms when the next heartbeat is\n"
    "                        later than this (default: 300)\n"
    "  -e, --every SEC       heartbeat: repeat every SEC seconds until stopped\n"
    "  -h, --help            show this text\n"
    "\n"
    "Exit status: 0 on success; 2 for a bad command line; otherwise the library's\n"
    "result code: 5 engine not reached or message not accepted, 9 not installed.\n"
    "status ends with 0 or 5 only.\n"
    "\n"
    "Examples:\n"
    "  seq=$(telvarsend -a backup -s nightly -c operator error \"backup of /srv failed\")\n"
    "  telvarsend -a backup update \"$seq\" \"backup of /srv failed twice\"\n"
    "  telvarsend -a backup solved \"$seq\"\n"
    "  telvarsend -a backup -s nightly hint \"backup started\"\n"
    "  telvarsend -a web reply 42 action\n"
    "  */5 * * * *  telvarsend -a cron -s queue -t 600 heartbeat\n"
    "  telvarsend -a agent -s main -t 60 -e 20 heartbeat &\n"
    "  telvarsend status || echo \"engine down or starting\"\n";

// Filled by ParseOptions and read by Run; a field keeps its default when its option is absent, and
// every 0 means a single heartbeat with no loop.
struct Options {
  std::string app = "telvarsend";
  std::string sub;
  int category = TELVAR_CATEGORY_SUPPORT;
  int timeout = 300;
  int every = 0;
  std::vector<std::string> words;  // the command and its arguments
};

// Only a whole decimal int counts: from_chars takes a leading minus but no plus sign or blanks,
// and it fails on values beyond int. So "12x" stops at 'x' and gives nothing, "-3" gives -3, and
// the empty text gives nothing.
std::optional<int> ParseNumber(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Names match exactly and are case-sensitive; "rd", "r&d" and "research" all give 3. A number must
// lie in 1 to 4, the header's TELVAR_CATEGORY_ range, which the library also checks for new
// messages.
std::optional<int> ParseCategory(std::string_view text) {
  static const std::pair<std::string_view, int> kNames[] = {
      {"operator", 1}, {"support", 2}, {"rd", 3}, {"r&d", 3}, {"research", 3}, {"manager", 4}};
  for (const auto& [name, value] : kNames)
    if (text == name) return value;
  std::optional<int> number = ParseNumber(text);
  if (number && *number >= 1 && *number <= 4) return number;
  return std::nullopt;
}

// The names give the header's TELVAR_KIND_ values. Numbers stop at 15 because the library keeps
// only code & 15: 16 would reach the engine as kind 0, so it is refused here.
std::optional<int> ParseKind(std::string_view text) {
  static const std::pair<std::string_view, int> kNames[] = {
      {"action", 1}, {"solved", 2}, {"cancelled", 3}, {"rejected", 4}, {"dispatched", 5}};
  for (const auto& [name, value] : kNames)
    if (text == name) return value;
  std::optional<int> number = ParseNumber(text);
  if (number && *number >= 1 && *number <= 15) return number;
  return std::nullopt;
}

int UsageError(const std::string& what) {
  std::fprintf(stderr, "telvarsend: %s (see telvarsend --help)\n", what.c_str());
  return kUsageError;
}

// Parses the command line; a result other than -1 ends the program with it.
int ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    // Takes the next word as the option's value and advances i, so the loop skips that word; it
    // gives nothing when the option is the last word.
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      (void)name;
      return std::string(argv[++i]);
    };
    if (word == "-h" || word == "--help") {
      // Help ends the program with 0 before the library is opened or anything is sent.
      std::fputs(kHelp, stdout);
      return 0;
    } else if (word == "-a" || word == "--app") {
      auto v = value("--app");
      if (!v || v->empty()) return UsageError("--app needs a name");
      options->app = *v;
    } else if (word == "-s" || word == "--sub") {
      auto v = value("--sub");
      // Unlike --app, an empty name is accepted; the library then leaves the third part out,
      // giving the origin code "LM/<app>".
      if (!v) return UsageError("--sub needs a name");
      options->sub = *v;
    } else if (word == "-c" || word == "--category") {
      auto v = value("--category");
      std::optional<int> category = v ? ParseCategory(*v) : std::nullopt;
      if (!category) return UsageError("--category must be operator, support, rd, manager or 1 to 4");
      options->category = *category;
    } else if (word == "-t" || word == "--timeout") {
      auto v = value("--timeout");
      std::optional<int> seconds = v ? ParseNumber(*v) : std::nullopt;
      if (!seconds || *seconds < 1) return UsageError("--timeout needs a number of seconds above 0");
      options->timeout = *seconds;
    } else if (word == "-e" || word == "--every") {
      auto v = value("--every");
      std::optional<int> seconds = v ? ParseNumber(*v) : std::nullopt;
      if (!seconds || *seconds < 1) return UsageError("--every needs a number of seconds above 0");
      options->every = *seconds;
    } else if (word == "--") {
      // Every later word becomes a command word as it stands, so a TEXT that begins with a dash
      // can be passed after "--".
      for (++i; i < argc; ++i) options->words.emplace_back(argv[i]);
    } else if (word.size() > 1 && word[0] == '-' && options->words.empty()) {
      return UsageError("unknown option '" + std::string(word) + "'");
    } else {
      options->words.emplace_back(word);
    }
  }
  if (options->words.empty()) return UsageError("no command given");
  // -1 tells main to go on to Run.
  return -1;
}

// A failed result becomes the exit status unchanged; codes other than 5 and 9 get the generic
// reason.
int Report(int result, const std::string& what) {
  if (result == TELVAR_OK) return 0;
  const char* reason = result == TELVAR_NOT_INSTALLED ? "qarnTelvar is not installed here (no installation section in machine.ini)"
                       : result == TELVAR_FAILED      ? "the engine was not reached or did not accept it"
                                                      : "the library refused the call";
  std::fprintf(stderr, "telvarsend: %s failed: %s (result %d)\n", what.c_str(), reason, result);
  return result;
}

// Sends a heartbeat every `every` seconds until SIGINT or SIGTERM, then ends the watch.
int HeartbeatLoop(TELVARHEARTBEATHANDLE* heartbeat, int every) {
  // sigtimedwait takes these signals only because Run has already blocked them; unblocked, their
  // default action would end the process before the watch is ended.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  for (;;) {
    // The wait restarts from the end of each send, so heartbeats fall every `every` seconds plus
    // the time the send took.
    timespec wait{every, 0};
    int signal = sigtimedwait(&quit, nullptr, &wait);
    if (signal == SIGINT || signal == SIGTERM) break;
    // EAGAIN means the wait ran out. EINTR, another signal, makes the loop wait again without a
    // heartbeat. Any other error leaves the loop.
    if (signal < 0 && errno != EAGAIN && errno != EINTR) break;
    // The result is not checked: for a non-null handle _SendTelvarHeartbeat returns 0 whether or
    // not the engine was reached.
    if (signal < 0 && errno == EAGAIN) _SendTelvarHeartbeat(heartbeat);
  }
  // The library frees the handle. Its result, 5 when the engine did not acknowledge, becomes the
  // exit status.
  return Report(_TerminateTelvarHeartbeat(heartbeat), "ending the heartbeat watch");
}

// The API handle lives until the process ends: terminating it would send the
// end of the watch of "LM/<app>", which a heartbeat of this run may have started.
TELVARAPIHANDLE* g_api = nullptr;
// Set by _InitializeTelvarHeartbeat before its first send; in a single-heartbeat run it is left to
// process exit.
TELVARHEARTBEATHANDLE* g_heartbeat = nullptr;

// The status check answers 0 or 5 only, so that a health check needs no
// table of codes; the line on standard error says why it failed.
int Status(int opened) {
  // A failed open, for example 9 when not installed, is reported with its own code, but the exit
  // status is still 5.
  if (opened != TELVAR_OK) {
    Report(opened, "the status check");
    return TELVAR_FAILED;
  }
  int32_t state = TELVAR_ENGINE_NOT_REACHED;
  // When the query fails, state stays NOT_REACHED unless a connection was made, in which case it
  // is STARTING.
  if (_QueryTelvarEngine(g_api, &state) == TELVAR_OK) return 0;
  std::fprintf(stderr, "telvarsend: the engine %s\n",
               state == TELVAR_ENGINE_STARTING ? "runs but is not initialised (no database or configuration yet)"
                                               : "does not run (its local socket does not answer)");
  return TELVAR_FAILED;
}

int Run(const Options& options) {
  const std::string& command = options.words[0];
  const std::size_t arguments = options.words.size() - 1;
  auto argument = [&](std::size_t n) -> const std::string& { return options.words[n]; };
  // Gives -1 when the count of arguments after the command matches, otherwise a usage error.
  auto need = [&](std::size_t count, const char* form) -> int {
    if (arguments != count) return UsageError(command + " takes " + form);
    return -1;
  };
  auto sequence = [&](std::size_t n) -> std::optional<int> { return ParseNumber(argument(n)); };

  // Check the command line before anything is sent.
  static const char* kReports[] = {"action", "solved", "rejected", "cancelled"};
  bool is_report = false;
  for (const char* name : kReports) is_report = is_report || command == name;
  int usage = -1;
  if (command == "error" || command == "warning" || command == "hint") {
    usage = need(1, "one TEXT");
  } else if (command == "update") {
    usage = need(2, "SEQ TEXT");
  } else if (is_report) {
    usage = need(1, "SEQ");
  } else if (command == "notify" || command == "reply") {
    usage = need(2, "SEQ KIND");
    // Reached only when the count is right, so argument(2) exists.
    if (usage == -1 && !ParseKind(argument(2))) usage = UsageError("unknown KIND '" + argument(2) + "'");
  } else if (command == "heartbeat" || command == "status") {
    usage = need(0, "no arguments");
  } else {
    usage = UsageError("unknown command '" + command + "'");
  }
  if (usage != -1) return usage;
  // Only the form of SEQ is checked here. The library refuses numbers below 1 with 5 for update,
  // action, rejected and cancelled, but solved, notify and reply send any number.
  if ((command == "update" || is_report || command == "notify" || command == "reply") && !sequence(1)) {
    return UsageError("SEQ must be a number, not '" + argument(1) + "'");
  }

  // status opens the API as well, and hands the result to Status instead of reporting it here.
  int result = _InitializeTelvarApi(&g_api, options.app.c_str());
  if (command == "status") return Status(result);
  if (result != TELVAR_OK) return Report(result, "opening the client library");

  if (command == "error" || command == "warning") {
    int32_t number = -1;
    result = command == "error"
                 ? _SendTelvarErrorMessage(g_api, options.category, options.sub.c_str(), &number, argument(1).c_str())
                 : _SendTelvarWarningMessage(g_api, options.category, options.sub.c_str(), &number, argument(1).c_str());
    // The number is printed alone, and only on success, so that $(...) captures just the sequence
    // number.
    if (result == TELVAR_OK) std::printf("%d\n", number);
    return Report(result, "raising the " + command);
  }
  if (command == "hint") {
    return Report(_SendTelvarHintMessage(g_api, options.category, options.sub.c_str(), argument(1).c_str()),
                  "raising the hint");
  }
  if (command == "update") {
    // Against an engine older than 4.7, the library returns 0 without sending anything.
    return Report(_SendTelvarUpdateMessage(g_api, *sequence(1), argument(2).c_str()), "the update");
  }
  if (command == "action") return Report(_SendTelvarActionMessage(g_api, 0, *sequence(1)), "the action report");
  if (command == "solved") return Report(_SendTelvarSolveMessage(g_api, 0, *sequence(1)), "the solved report");
  if (command == "rejected") return Report(_SendTelvarRejectMessage(g_api, 0, *sequence(1)), "the rejection");
  if (command == "cancelled") return Report(_SendTelvarCancelMessage(g_api, 0, *sequence(1)), "the cancellation");
  if (command == "notify") {
    // Dereferencing the optional is sound because the KIND was validated before the library was
    // opened.
    return Report(_SendTelvarNotification(g_api, *sequence(1), *ParseKind(argument(2))), "the notification");
  }
  if (command == "reply") return Report(_SendTelvarReply(g_api, *sequence(1), *ParseKind(argument(2))), "the reply");

  // heartbeat: block the stop signals first, so one that comes early is not lost.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  // The signals are blocked only for the loop; a single heartbeat leaves them at their default
  // action.
  if (options.every > 0) sigprocmask(SIG_BLOCK, &quit, nullptr);
  result = _InitializeTelvarHeartbeat(g_api, options.sub.c_str(), options.timeout, &g_heartbeat);
  if (result != TELVAR_OK) return Report(result, "the heartbeat");
  // A single heartbeat ends with 0 even when the engine was not reached, because its first send
  // always reports 0 for a handle that was created.
  if (options.every == 0) return 0;
  int status = HeartbeatLoop(g_heartbeat, options.every);
  // Cleared because HeartbeatLoop has freed the handle through _TerminateTelvarHeartbeat.
  g_heartbeat = nullptr;  // freed by the library
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int parsed = ParseOptions(argc, argv, &options);
  // Any value other than -1 is help (0) or a usage error (2), and it becomes the exit status.
  if (parsed != -1) return parsed;
  return Run(options);
}
