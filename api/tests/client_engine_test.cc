// The client library and telvarsend against telvarengine as a real process:
// what each call makes of its record inside the engine (read back with a
// query and from the operator queue), the result codes with the engine
// running, stopped and not yet initialised, and the engine's heartbeat watch
// of a client program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "api/qarntlvr.h"
#include "engine/tests/engine_instance.h"
#include "platform/home.h"
#include "platform/process.h"
#include "testing/postgres/postgres_server.h"

namespace telvar::testing {
namespace {

using namespace std::chrono_literals;

// The watchdog checks every 10 s; an alarm or all-clear may take two periods.
constexpr auto kWatchdogDeadline = 40s;

// An engine on its own home, initialised and serving, whose installation the
// library of this process uses ($TELVAR_HOME; a version that knows updates).
void PrepareHome(EngineInstance& engine) {
  engine.hive().Write(platform::kTelvarSection, "Version", "5.0");
  engine.StoreConfig(engine.NewConfig());
  ::setenv("TELVAR_HOME", engine.home().c_str(), 1);
}

// An API handle for the length of a test.
class Api {
 public:
  explicit Api(const char* application) { result_ = _InitializeTelvarApi(&handle_, application); }
  ~Api() { _TerminateTelvarApi(handle_); }
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;
  operator TELVARAPIHANDLE*() const { return handle_; }
  int32_t result() const { return result_; }

 private:
  TELVARAPIHANDLE* handle_ = nullptr;
  int32_t result_ = -1;
};

// What the engine holds for a message, through request 32.
std::optional<TTelvarMessage> Query(EngineInstance& engine, int sequence_number) {
  TTelvarMessage query;
  query.pipeaction = kPipeQuery;
  query.sequencenumber = sequence_number;
  std::optional<TTelvarMessage> answer = engine.Request(query, 1s);
  if (!answer || answer->pipeaction != kPipeQueryAnswer) return std::nullopt;
  return answer;
}

// The operator queue of this test process: every record fetched so far.
class OperatorQueue {
 public:
  explicit OperatorQueue(EngineInstance& engine) : engine_(engine) {}
  // The first record fetched (now or before) that `match` accepts, waiting
  // for it until `timeout`; `each_poll` runs before every fetch.
  std::optional<TTelvarMessage> Find(const std::function<bool(const TTelvarMessage&)>& match,
                                     std::chrono::milliseconds timeout = 20s,
                                     const std::function<void()>& each_poll = {}) {
    std::optional<TTelvarMessage> found;
    EngineInstance::WaitFor(
        [&] {
          if (each_poll) each_poll();
          for (TTelvarMessage& record : engine_.FetchAll()) seen_.push_back(std::move(record));
          for (const TTelvarMessage& record : seen_) {
            if (match(record)) {
              found = record;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }
  std::optional<TTelvarMessage> Find(int sequence_number, int status) {
    return Find([=](const TTelvarMessage& r) { return r.sequencenumber == sequence_number && r.status == status; });
  }
  const std::vector<TTelvarMessage>& seen() const { return seen_; }
  // The records fetched so far, one a line, for failure messages.
  std::string Dump() const {
    std::string lines;
    for (const TTelvarMessage& record : seen_) lines += ToPipeText(record) + "\n";
    return lines;
  }

 private:
  EngineInstance& engine_;
  std::vector<TTelvarMessage> seen_;
};

TEST(ClientAgainstEngine, EachCallArrivesAsItsRecord) {
  EngineInstance engine;
  PrepareHome(engine);
  ASSERT_TRUE(engine.Start());
  OperatorQueue operators(engine);
  Api api("backup");
  ASSERT_EQ(api.result(), TELVAR_OK);

  // New messages: the number comes back, the record is shown to operators.
  struct Raise {
    int type, category;
    const char* subprocess;
    const char* text;
    const char* origin;
    int32_t number = -1;
  } raises[] = {
      {kTypeError, TELVAR_CATEGORY_OPERATOR, "nightly", "backup of /srv failed", "LM/backup/nightly"},
      {kTypeWarning, TELVAR_CATEGORY_MANAGER, "disk", "disk low", "LM/backup/disk"},
      {kTypeHint, TELVAR_CATEGORY_RESEARCH, "", "backup started", "LM/backup"},
      {kTypeError, TELVAR_CATEGORY_SUPPORT, nullptr, "tape missing", "LM/backup"},
      {kTypeError, TELVAR_CATEGORY_SUPPORT, "x", "no space", "LM/backup/x"},
  };
  for (Raise& raise : raises) {
    int32_t result = raise.type == kTypeError ? _SendTelvarErrorMessage(api, raise.category, raise.subprocess,
                                                                        &raise.number, raise.text)
                     : raise.type == kTypeWarning
                         ? _SendTelvarWarningMessage(api, raise.category, raise.subprocess, &raise.number, raise.text)
                         : _SendTelvarHintMessage(api, raise.category, raise.subprocess, raise.text);
    ASSERT_EQ(result, TELVAR_OK) << raise.text;
    if (raise.type != kTypeHint) {
      EXPECT_GT(raise.number, 0) << raise.text;
    }
  }
  EXPECT_LT(raises[0].number, raises[1].number);
  for (const Raise& raise : raises) {
    const std::string text = raise.text;
    auto shown = operators.Find([&](const TTelvarMessage& r) { return r.eventtext == text && r.status == kStatusNew; });
    ASSERT_TRUE(shown.has_value()) << text;
    EXPECT_EQ(shown->type, raise.type) << text;
    EXPECT_EQ(shown->category, raise.category) << text;
    EXPECT_EQ(shown->origincode, raise.origin) << text;
    EXPECT_EQ(shown->timeout, 0) << text;
    if (raise.type != kTypeHint) {
      EXPECT_EQ(shown->sequencenumber, raise.number) << text;
    }
  }
  auto held = Query(engine, raises[0].number);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->eventtext, "backup of /srv failed");
  EXPECT_EQ(held->origincode, "LM/backup/nightly");
  EXPECT_EQ(held->category, TELVAR_CATEGORY_OPERATOR);

  // A new text for an open message keeps its number.
  const int error = raises[0].number, warning = raises[1].number, third = raises[3].number, fourth = raises[4].number;
  ASSERT_EQ(_SendTelvarUpdateMessage(api, error, "backup of /srv failed twice"), TELVAR_OK);
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    auto now = Query(engine, error);
    return now && now->eventtext == "backup of /srv failed twice";
  }));
  EXPECT_TRUE(operators.Find([&](const TTelvarMessage& r) {
    return r.sequencenumber == error && r.eventtext == "backup of /srv failed twice";
  }));

  // Reports, one after another, each shown to operators with its new state.
  const std::string user = platform::EffectiveUserName();
  struct Report {
    const char* what;
    std::function<int32_t()> call;
    int number, shown_status;
  } reports[] = {
      {"action", [&] { return _SendTelvarActionMessage(api, 0, error); }, error, kKindActionTaken},
      {"reject", [&] { return _SendTelvarRejectMessage(api, 0, error); }, error, kKindRejected},
      {"solve", [&] { return _SendTelvarSolveMessage(api, 0, error); }, error, kKindSolved},
      {"cancel", [&] { return _SendTelvarCancelMessage(api, 0, warning); }, warning, kKindCancelled},
      // Only the low four bits of the code count.
      {"notification", [&] { return _SendTelvarNotification(api, third, 0x70 | TELVAR_KIND_ACTION_TAKEN); }, third,
       kKindActionTaken},
      {"reply", [&] { return _SendTelvarReply(api, fourth, TELVAR_KIND_SOLVED); }, fourth,
       kStatusReply + kKindSolved},
  };
  for (const Report& report : reports) {
    ASSERT_EQ(report.call(), TELVAR_OK) << report.what;
    auto shown = operators.Find(report.number, report.shown_status);
    ASSERT_TRUE(shown.has_value()) << report.what;
  }
  // The reply is signed with the login name of this process's user.
  auto replied = operators.Find(fourth, kStatusReply + kKindSolved);
  EXPECT_EQ(replied->reviser, user);
  EXPECT_TRUE(operators.Find(fourth, kKindSolved).has_value());
  // A solved message leaves the engine's list.
  EXPECT_TRUE(EngineInstance::WaitFor([&] { return !Query(engine, error).has_value(); }));
  EXPECT_EQ(engine.Stop(), 0);
}

// Every sending call of one API handle, with its result code; the numbers
// the error and the warning stored.
std::vector<std::pair<std::string, int32_t>> SendEverything(TELVARAPIHANDLE* api, int32_t numbers[2]) {
  std::vector<std::pair<std::string, int32_t>> results;
  numbers[0] = numbers[1] = 12345;
  results.emplace_back("error", _SendTelvarErrorMessage(api, TELVAR_CATEGORY_SUPPORT, "s", &numbers[0], "e"));
  results.emplace_back("warning", _SendTelvarWarningMessage(api, TELVAR_CATEGORY_SUPPORT, "s", &numbers[1], "w"));
  results.emplace_back("hint", _SendTelvarHintMessage(api, TELVAR_CATEGORY_SUPPORT, "s", "h"));
  results.emplace_back("update", _SendTelvarUpdateMessage(api, 1, "u"));
  results.emplace_back("action", _SendTelvarActionMessage(api, 0, 1));
  results.emplace_back("reject", _SendTelvarRejectMessage(api, 0, 1));
  results.emplace_back("solve", _SendTelvarSolveMessage(api, 0, 1));
  results.emplace_back("cancel", _SendTelvarCancelMessage(api, 0, 1));
  results.emplace_back("notification", _SendTelvarNotification(api, 1, TELVAR_KIND_SOLVED));
  results.emplace_back("reply", _SendTelvarReply(api, 1, TELVAR_KIND_SOLVED));
  TELVARHEARTBEATHANDLE* heartbeat = nullptr;
  results.emplace_back("heartbeat start", _InitializeTelvarHeartbeat(api, "s", 60, &heartbeat));
  results.emplace_back("heartbeat", _SendTelvarHeartbeat(heartbeat));
  results.emplace_back("heartbeat end", _TerminateTelvarHeartbeat(heartbeat));
  return results;
}

// What each call returns when the engine does not take the record: sending
// calls fail, heartbeats are sent blind, the end of the watch is checked.
void ExpectEngineNotTaking(TELVARAPIHANDLE* api) {
  int32_t numbers[2];
  for (const auto& [what, result] : SendEverything(api, numbers)) {
    const bool blind = what == "heartbeat start" || what == "heartbeat";
    EXPECT_EQ(result, blind ? TELVAR_OK : TELVAR_FAILED) << what;
  }
  EXPECT_EQ(numbers[0], -1);
  EXPECT_EQ(numbers[1], -1);
}

TEST(ClientAgainstEngine, ResultCodesWithTheEngineRunningAndStopped) {
  EngineInstance engine;
  PrepareHome(engine);
  ASSERT_TRUE(engine.Start());
  Api api("codes");
  ASSERT_EQ(api.result(), TELVAR_OK);
  EXPECT_TRUE(_IsTelvarInstalled());
  int32_t numbers[2];
  for (const auto& [what, result] : SendEverything(api, numbers)) EXPECT_EQ(result, TELVAR_OK) << what;
  EXPECT_GT(numbers[0], 0);
  EXPECT_GT(numbers[1], numbers[0]);

  ASSERT_EQ(engine.Stop(), 0);
  ExpectEngineNotTaking(api);
  // Still installed, and a handle still opens: the hive says so, not the engine.
  Api later("codes");
  EXPECT_EQ(later.result(), TELVAR_OK);
}

TEST(ClientAgainstEngine, ResultCodesBeforeTheEngineIsInitialised) {
  PostgresServer server;
  EngineInstance engine(server.ConnectionString(server.CreateDatabase()));
  PrepareHome(engine);
  server.Stop();
  engine.Launch();
  // The engine serves its socket but cannot initialise without its database.
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return std::filesystem::exists(engine.pipe_path()); }));
  Api api("early");
  ASSERT_EQ(api.result(), TELVAR_OK);
  ExpectEngineNotTaking(api);

  // Once the database is there, the same handle gets through.
  server.Start();
  ASSERT_TRUE(EngineInstance::WaitFor(
      [&] {
        TTelvarMessage fetch;
        fetch.pipeaction = kPipeFetch;
        return engine.Request(fetch, 500ms).has_value();
      },
      30s));
  int32_t number = -1;
  EXPECT_EQ(_SendTelvarErrorMessage(api, TELVAR_CATEGORY_SUPPORT, "s", &number, "now"), TELVAR_OK);
  EXPECT_GT(number, 0);
  EXPECT_EQ(engine.Stop(), 0);
}

// The watchdog's alarm on a silent client and its all-clear, as operators see them.
TEST(ClientAgainstEngine, TheEngineWatchesAClientsHeartbeat) {
  EngineInstance engine;
  PrepareHome(engine);
  ASSERT_TRUE(engine.Start());
  OperatorQueue operators(engine);
  Api api("agent");
  ASSERT_EQ(api.result(), TELVAR_OK);

  // Two seconds promised, then silence: the alarm follows.
  TELVARHEARTBEATHANDLE* heartbeat = nullptr;
  ASSERT_EQ(_InitializeTelvarHeartbeat(api, "main", 2, &heartbeat), TELVAR_OK);
  ASSERT_EQ(_SendTelvarHeartbeat(heartbeat), TELVAR_OK);
  const std::string origin = "LM/agent/main/HeartBeat";
  auto is_alarm = [&](const TTelvarMessage& r) {
    return r.origincode == origin && r.status == kStatusNew && r.eventtext == "Missed heartbeat";
  };
  auto alarm = operators.Find(is_alarm, kWatchdogDeadline);
  ASSERT_TRUE(alarm.has_value());
  EXPECT_EQ(alarm->type, kTypeError);
  EXPECT_EQ(alarm->category, kCategorySupport);
  ASSERT_GT(alarm->sequencenumber, 0);
  const int number = alarm->sequencenumber;

  // Heartbeats again, one a second as the client promised: the alarm is cleared.
  auto last_beat = std::chrono::steady_clock::now();
  ASSERT_EQ(_SendTelvarHeartbeat(heartbeat), TELVAR_OK);
  auto cleared = operators.Find([&](const TTelvarMessage& r) { return r.sequencenumber == number && r.status == kKindSolved; },
                                kWatchdogDeadline, [&] {
                                  if (std::chrono::steady_clock::now() - last_beat < 1s) return;
                                  last_beat = std::chrono::steady_clock::now();
                                  _SendTelvarHeartbeat(heartbeat);
                                });
  ASSERT_TRUE(cleared.has_value()) << "no all-clear in:\n" << operators.Dump();
  EXPECT_EQ(cleared->origincode, origin);
  EXPECT_TRUE(EngineInstance::WaitFor([&] { return !Query(engine, number).has_value(); }));

  // The end of the watch: a second client, watched from after it, raises its
  // alarm no sooner than the first would have raised a new one.
  ASSERT_EQ(_TerminateTelvarHeartbeat(heartbeat), TELVAR_OK);
  TELVARHEARTBEATHANDLE* other = nullptr;
  ASSERT_EQ(_InitializeTelvarHeartbeat(api, "other", 2, &other), TELVAR_OK);
  ASSERT_TRUE(operators.Find(
      [](const TTelvarMessage& r) {
        return r.origincode == "LM/agent/other/HeartBeat" && r.eventtext == "Missed heartbeat";
      },
      kWatchdogDeadline));
  int alarms = 0;
  for (const TTelvarMessage& r : operators.seen()) alarms += is_alarm(r) ? 1 : 0;
  EXPECT_EQ(alarms, 1);
  EXPECT_EQ(_TerminateTelvarHeartbeat(other), TELVAR_OK);
  EXPECT_EQ(engine.Stop(), 0);
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct RunResult {
  int status;
  std::string out, err;
};

// telvarsend as a process of its own on the engine's installation.
RunResult RunTelvarsend(EngineInstance& engine, std::vector<std::string> arguments) {
  const std::filesystem::path out = engine.home() / "telvarsend.out", err = engine.home() / "telvarsend.err";
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" > \"" + out.string() + "\" 2> \"" + err.string() + "\"",
                                    (platform::ProgramFolder() / "telvarsend").string()};
  shell.insert(shell.end(), arguments.begin(), arguments.end());
  ChildProcess process("/bin/sh", shell, engine.Environment());
  std::optional<int> status = process.WaitForExit(60s);
  return {status.value_or(-1), ReadFile(out), ReadFile(err)};
}

TEST(TelvarsendAgainstEngine, RaisesAndReportsAnEngineThatIsNotRunning) {
  EngineInstance engine;
  PrepareHome(engine);
  ASSERT_TRUE(engine.Start());
  RunResult raised = RunTelvarsend(engine, {"-a", "backup", "-s", "nightly", "-c", "operator", "error", "tape full"});
  ASSERT_EQ(raised.status, 0) << raised.err;
  EXPECT_EQ(raised.err, "");
  ASSERT_FALSE(raised.out.empty());
  EXPECT_EQ(raised.out.back(), '\n');
  const int number = std::atoi(raised.out.c_str());
  ASSERT_GT(number, 0) << raised.out;
  auto held = Query(engine, number);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->eventtext, "tape full");
  EXPECT_EQ(held->origincode, "LM/backup/nightly");
  EXPECT_EQ(held->category, kCategoryOperator);

  ASSERT_EQ(engine.Stop(), 0);
  RunResult refused = RunTelvarsend(engine, {"-a", "backup", "error", "tape full"});
  EXPECT_EQ(refused.status, TELVAR_FAILED);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  EXPECT_NE(refused.err.find("not reached"), std::string::npos) << refused.err;
}


// The health check through each state of the engine: starting (its database
// is down), initialised, stopped.
TEST(TelvarsendAgainstEngine, StatusFollowsTheEngine) {
  PostgresServer server;
  EngineInstance engine(server.ConnectionString(server.CreateDatabase()));
  PrepareHome(engine);
  server.Stop();
  engine.Launch();
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return std::filesystem::exists(engine.pipe_path()); }));
  // The socket's file may show a moment before the engine listens on it.
  RunResult starting;
  EXPECT_TRUE(EngineInstance::WaitFor([&] {
    starting = RunTelvarsend(engine, {"status"});
    return starting.err.find("not initialised") != std::string::npos;
  })) << starting.err;
  EXPECT_EQ(starting.status, TELVAR_FAILED);

  server.Start();
  RunResult ready;
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return (ready = RunTelvarsend(engine, {"status"})).status == 0; }, 30s))
      << ready.err;
  EXPECT_EQ(ready.out, "");
  EXPECT_EQ(ready.err, "");

  ASSERT_EQ(engine.Stop(), 0);
  RunResult stopped = RunTelvarsend(engine, {"status"});
  EXPECT_EQ(stopped.status, TELVAR_FAILED);
  EXPECT_NE(stopped.err.find("does not run"), std::string::npos) << stopped.err;
  EXPECT_EQ(RunTelvarsend(engine, {"status", "now"}).status, 2);
}

}  // namespace
}  // namespace telvar::testing
