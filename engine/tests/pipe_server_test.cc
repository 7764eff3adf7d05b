/*
 * Tests the pipe server end to end over a local socket. Each test starts a server through
 * ServerFixture in a temporary folder and talks to it with real client connections. The answers
 * are checked against a fake handler whose queues and hooks the tests drive directly. Connect,
 * ExchangeText and Exchange put one request and one answer on each connection over
 * platform::LocalConnection, with Exchange adding pipe-text encoding both ways. Further tests
 * cover idle timeouts, thread counts under load, descriptor exhaustion, shutdown, a second server
 * on a busy path and settings read from an ini hive.
 */
#include "engine/pipe_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "engine/pipe_protocol.h"
#include "engine/tests/fake_pipe_handler.h"
#include "testing/descriptor_exhaustion.h"
#include "testing/temp_dir.h"

namespace telvar {
namespace {

using namespace std::chrono_literals;

// A pipe server on a socket in a temporary folder, with a fake dispatch logic.
struct ServerFixture {
  // The caller's settings.path is always replaced by the temporary socket. When with_handler is
  // false the server gets a null handler. The constructor returns only after WaitUntilListening
  // succeeds or times out; a timeout is recorded as a failure, but the test still goes on.
  explicit ServerFixture(PipeServerSettings settings = {}, bool with_handler = true) {
    settings.path = dir.path() / "otvpipe";
    server = std::make_unique<TTelvarPipeServer>(dispatch_list, with_handler ? &handler : nullptr,
                                                 settings);
    server->Resume();
    EXPECT_TRUE(server->WaitUntilListening(10s)) << server->LastError();
  }
  std::filesystem::path path() const { return dir.path() / "otvpipe"; }

  testing::TempDir dir;
  testing::FakePipeHandler handler;
  TDispatchList dispatch_list;
  // The server is declared last, so it is destroyed before the handler and dispatch list it was
  // given.
  std::unique_ptr<TTelvarPipeServer> server;
};

// Waits up to 4000 ms. On failure it records a test failure and returns null, so callers must
// check the result before using it.
std::unique_ptr<platform::LocalConnection> Connect(const std::filesystem::path& path) {
  std::string error;
  platform::LocalConnectStatus status;
  auto connection = platform::LocalConnection::Connect(path, 4000ms, &status, &error);
  EXPECT_NE(connection, nullptr) << error;
  return connection;
}

// Sends one request and returns the raw answer; nothing when the server
// closed the connection without one.
std::optional<std::string> ExchangeText(const std::filesystem::path& path, std::string_view request) {
  auto connection = Connect(path);
  if (connection == nullptr) return std::nullopt;
  std::string error, answer;
  if (!connection->Send(request, 1s, &error)) return std::nullopt;
  // Each exchange uses its own connection and reads at most one 8192-byte message. A 10 s timeout
  // counts as a failure, because the server must either answer or close.
  auto status = connection->Receive(&answer, 8192, 10s, nullptr, &error);
  EXPECT_NE(status, platform::LocalReceiveStatus::kTimedOut) << "the server neither answered nor closed";
  // A closed or failed receive becomes nullopt, which the tests treat as "no answer".
  if (status != platform::LocalReceiveStatus::kMessage) return std::nullopt;
  return answer;
}

std::optional<TTelvarMessage> Exchange(const std::filesystem::path& path, const TTelvarMessage& request) {
  std::optional<std::string> text = ExchangeText(path, ToPipeText(request));
  if (!text) return std::nullopt;
  TTelvarMessage answer;
  // A parse failure is flagged but still returns the default-filled record, so callers' later
  // checks fail visibly.
  EXPECT_TRUE(FromPipeText(answer, *text)) << *text;
  return answer;
}

// The pid defaults to this test process. The server answers only when pipepid matches the
// connecting process, as the cases below show.
TTelvarMessage Request(int pipeaction, int pipepid = ::getpid()) {
  TTelvarMessage record;
  record.pipepid = pipepid;
  record.pipeaction = pipeaction;
  record.origincode = "LM/app/sub";
  record.eventtext = "pump 3 stopped";
  return record;
}

TEST(PipeServer, AcceptAndQueryAnswerWithTheEngineRecord) {
  ServerFixture fixture;
  auto accepted = Exchange(fixture.path(), Request(kPipeAccept));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->pipeaction, kPipeAccepted);
  EXPECT_EQ(accepted->pipepid, ::getpid());
  // A fresh handler numbers its first accepted record 1, and the query below asks for that number.
  EXPECT_EQ(accepted->sequencenumber, 1);
  EXPECT_EQ(accepted->eventtext, "pump 3 stopped");
  EXPECT_EQ(accepted->origincode, "LM/app/sub");

  TTelvarMessage query = Request(kPipeQuery);
  query.sequencenumber = 1;
  query.eventtext.clear();
  auto answer = Exchange(fixture.path(), query);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->pipeaction, kPipeQueryAnswer);
  EXPECT_EQ(answer->pipepid, ::getpid());
  EXPECT_EQ(answer->eventtext, "pump 3 stopped");

  query.sequencenumber = 77;  // not under dispatch
  EXPECT_FALSE(Exchange(fixture.path(), query));

  fixture.handler.SetAccepting(false);  // as before the engine is initialised
  EXPECT_FALSE(Exchange(fixture.path(), Request(kPipeAccept)));
}

// A pid's first fetch creates its queue and echoes the request. Later fetches report an empty
// queue until records are queued, and then hand them out first in, first out.
TEST(PipeServer, FetchCreatesTheQueueThenHandsOutRecordsInOrder) {
  ServerFixture fixture;
  const int me = ::getpid();
  auto first = Exchange(fixture.path(), Request(kPipeFetch));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pipeaction, kPipeQueueCreated);
  EXPECT_EQ(first->eventtext, "pump 3 stopped");  // the request itself

  auto empty = Exchange(fixture.path(), Request(kPipeFetch));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->pipeaction, kPipeQueueEmpty);

  // Both records go into this process's queue; the loop below expects "older" before "newer".
  for (const char* text : {"older", "newer"}) {
    TTelvarMessage shown;
    shown.sequencenumber = 12;
    shown.eventtext = text;
    fixture.handler.Queue(me, shown);
  }
  for (const char* text : {"older", "newer"}) {
    auto record = Exchange(fixture.path(), Request(kPipeFetch));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pipeaction, kPipeFetchRecord);
    EXPECT_EQ(record->pipepid, me);
    EXPECT_EQ(record->sequencenumber, 12);
    EXPECT_EQ(record->eventtext, text);
  }
  EXPECT_EQ(fixture.handler.QueueLength(me), 0u);
  EXPECT_EQ(Exchange(fixture.path(), Request(kPipeFetch))->pipeaction, kPipeQueueEmpty);
}

TEST(PipeServer, RequestsThatGetNoAnswer) {
  ServerFixture fixture;
  TTelvarMessage invalid_type = Request(kPipeAccept);
  // With type 0 the record is invalid even though it encodes as well-formed pipe text.
  invalid_type.type = 0;
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"pipepid 0", ToPipeText(Request(kPipeAccept, 0))},
      {"negative pipepid", ToPipeText(Request(kPipeAccept, -4))},
      {"another process's pid", ToPipeText(Request(kPipeFetch, ::getpid() + 1))},
      {"unknown pipeaction", ToPipeText(Request(99))},
      {"answer code as request", ToPipeText(Request(kPipeAccepted))},
      {"record not valid", ToPipeText(invalid_type)},
      {"not pipe text", "\x01\x02garbage"},
      {"empty message", ""},
  };
  // Each case uses a fresh connection; nullopt means the server closed it without answering.
  for (const Case& c : cases) {
    EXPECT_FALSE(ExchangeText(fixture.path(), c.text)) << c.what;
  }
  // Nothing of it reached the dispatch logic or made a queue for the other pid.
  EXPECT_TRUE(fixture.handler.Posted().empty());
  // This pid's first fetch still reports a queue created, so none of the rejected fetches made
  // one.
  EXPECT_EQ(Exchange(fixture.path(), Request(kPipeFetch))->pipeaction, kPipeQueueCreated);
}

TEST(PipeServer, WithoutHandlerNothingIsAnswered) {
  // Without a handler the server closes every request unanswered. SetHandler swaps the handler on
  // the running server, and the next request is answered.
  ServerFixture fixture({}, /*with_handler=*/false);
  EXPECT_FALSE(Exchange(fixture.path(), Request(kPipeAccept)));
  fixture.server->SetHandler(&fixture.handler);
  EXPECT_TRUE(Exchange(fixture.path(), Request(kPipeAccept)));
  fixture.server->SetHandler(nullptr);
}

// The shared limit is kPipeMessageMax. An answer with 6000 bytes of event text is cut to exactly
// the limit and still parses. A request with 6000 bytes is read only up to the limit, so the event
// text arrives shortened.
TEST(PipeServer, LongAnswersAreCutAndLongRequestsReadInPart) {
  ServerFixture fixture;
  // A queued record is only handed out once the pid's queue exists, and the first fetch just
  // creates it.
  ASSERT_EQ(Exchange(fixture.path(), Request(kPipeFetch))->pipeaction, kPipeQueueCreated);
  TTelvarMessage shown;
  shown.eventtext = std::string(6000, 'e');  // the event text comes last in pipe text
  fixture.handler.Queue(::getpid(), shown);
  std::optional<std::string> answer = ExchangeText(fixture.path(), ToPipeText(Request(kPipeFetch)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), kPipeMessageMax);
  TTelvarMessage parsed;
  EXPECT_TRUE(FromPipeText(parsed, *answer));
  EXPECT_EQ(parsed.pipeaction, kPipeFetchRecord);

  TTelvarMessage request = Request(kPipeAccept);
  request.eventtext = std::string(6000, 'e');
  EXPECT_TRUE(ExchangeText(fixture.path(), ToPipeText(request)));
  ASSERT_EQ(fixture.handler.Posted().size(), 1u);
  const TTelvarMessage posted = fixture.handler.Posted()[0];
  EXPECT_EQ(posted.origincode, "LM/app/sub");  // pairs before the cut arrive whole
  // The cut text is shorter than the limit because the fields before it share the same bytes.
  EXPECT_LT(posted.eventtext.size(), kPipeMessageMax);
}

// ServePipeRequest is called directly with a writer callback instead of a socket. Its result
// follows the writer's result, and a fetched record leaves the queue only after a successful
// write.
TEST(PipeProtocol, AFailedWriteKeepsTheFetchedRecord) {
  testing::FakePipeHandler handler;
  const int me = 4242;
  TTelvarMessage request = Request(kPipeFetch, me);
  auto refuse = [](std::string_view) { return false; };
  auto take = [](std::string_view) { return true; };
  EXPECT_TRUE(ServePipeRequest(ToPipeText(request), me, &handler, take));  // 51: queue created
  TTelvarMessage shown;
  shown.eventtext = "kept";
  handler.Queue(me, shown);
  // A refusing writer makes the call fail and leaves the record queued, so the length stays 1.
  EXPECT_FALSE(ServePipeRequest(ToPipeText(request), me, &handler, refuse));
  EXPECT_EQ(handler.QueueLength(me), 1u);
  std::string written;
  // The same request with an accepting writer now writes the kept record and empties the queue.
  EXPECT_TRUE(ServePipeRequest(ToPipeText(request), me, &handler, [&](std::string_view text) {
    written = text;
    return true;
  }));
  EXPECT_NE(written.find("pipeaction=49"), std::string::npos) << written;
  EXPECT_NE(written.find("eventtext=\"kept\""), std::string::npos) << written;
  EXPECT_EQ(handler.QueueLength(me), 0u);
}

// With a 200 ms request timeout, a client that never sends is closed by the server long before its
// own 10 s wait ends.
TEST(PipeServer, ASilentConnectionIsClosedAfterTheTimeOut) {
  PipeServerSettings settings;
  settings.request_timeout = 200ms;
  ServerFixture fixture(settings);
  auto silent = Connect(fixture.path());
  ASSERT_NE(silent, nullptr);
  std::string text, error;
  EXPECT_EQ(silent->Receive(&text, 4096, 10s, nullptr, &error), platform::LocalReceiveStatus::kClosed);
  // The server goes on serving.
  EXPECT_TRUE(Exchange(fixture.path(), Request(kPipeAccept)));
}

// On Linux /proc/self/task has one entry per thread, so the entries are counted.
int ThreadsOfThisProcess() {
  int count = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The server has two workers and eight connection places. The clients beyond those eight, together
// with an unchanged thread count, show that no thread is started per connection. Once released,
// every client is answered.
TEST(PipeServer, AFloodOfClientsIsServedByAFixedNumberOfThreads) {
  PipeServerSettings settings;
  settings.workers = 2;
  settings.max_connections = 8;
  ServerFixture fixture(settings);
  // Make sure the workers exist before counting.
  ASSERT_TRUE(Exchange(fixture.path(), Request(kPipeAccept)));
  const int threads_before = ThreadsOfThisProcess();

  // Hold every worker inside the dispatch logic and fill all connection places.
  std::latch release(1);
  std::atomic<int> inside{0};
  // Each worker that reaches the accept path blocks on the latch until count_down, so it stays
  // inside the dispatch logic.
  fixture.handler.SetBeforeAccept([&] {
    ++inside;
    release.wait();
  });
  std::vector<std::unique_ptr<platform::LocalConnection>> clients;
  std::string error;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(Connect(fixture.path()));
    ASSERT_NE(clients.back(), nullptr);
    ASSERT_TRUE(clients.back()->Send(ToPipeText(Request(kPipeAccept)), 1s, &error));
  }
  // Clients beyond the bound wait in the kernel's backlog.
  for (int i = 0; i < 20; ++i) clients.push_back(Connect(fixture.path()));
  for (int i = 8; i < 28; ++i) {
    ASSERT_NE(clients[i], nullptr);
    ASSERT_TRUE(clients[i]->Send(ToPipeText(Request(kPipeAccept)), 1s, &error));
  }
  EXPECT_EQ(ThreadsOfThisProcess(), threads_before);

  // One count_down opens the latch for every waiting and later hook call.
  release.count_down();
  for (auto& client : clients) {
    std::string answer;
    EXPECT_EQ(client->Receive(&answer, 4096, 20s, nullptr, &error), platform::LocalReceiveStatus::kMessage) << error;
  }
  // Each of the 28 requests passes the hook once before its answer, so inside reaches at least 28.
  EXPECT_GE(inside.load(), 28);
  fixture.handler.SetBeforeAccept(nullptr);
}

// A single worker is held inside a fetch. An accept request sent meanwhile must still be answered,
// by the thread that received it.
TEST(PipeServer, APostIsAnsweredWhileEveryWorkerIsHeldInAFetch) {
  PipeServerSettings settings;
  settings.workers = 1;
  ServerFixture fixture(settings);
  std::latch release(1);
  std::atomic<bool> inside{false};
  fixture.handler.SetBeforeFetch([&] {
    inside = true;
    release.wait();
  });
  auto fetching = Connect(fixture.path());
  ASSERT_NE(fetching, nullptr);
  std::string error;
  ASSERT_TRUE(fetching->Send(ToPipeText(Request(kPipeFetch)), 1s, &error));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!inside && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(inside);

  // The post does not wait for a worker: the thread that received it answers.
  std::optional<TTelvarMessage> answer = Exchange(fixture.path(), Request(kPipeAccept));
  // The latch is released before the assertions, so a failing check does not return while the
  // worker is still blocked in the hook.
  release.count_down();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->pipeaction, kPipeAccepted);
  std::string fetched;
  EXPECT_EQ(fetching->Receive(&fetched, 4096, 10s, nullptr, &error), platform::LocalReceiveStatus::kMessage) << error;
  fixture.handler.SetBeforeFetch(nullptr);
}

// Descriptors are used up except one, which the client's socket takes, so the server's accept
// fails. When the exhaustion object goes out of scope the descriptors are freed, and the server
// must still pick up and answer the waiting client.
TEST(PipeServer, AClientThatConnectsWhileDescriptorsAreUsedUpIsServedOnceTheyAreFree) {
  if (testing::kSanitizerNeedsDescriptors) GTEST_SKIP() << testing::kSanitizerNeedsDescriptorsReason;
  ServerFixture fixture;
  ASSERT_TRUE(Exchange(fixture.path(), Request(kPipeAccept)));  // workers are running
  std::unique_ptr<platform::LocalConnection> client;
  std::string error;
  {
    testing::DescriptorExhaustion exhaustion;
    ASSERT_TRUE(exhaustion.Exhausted());
    exhaustion.FreeOne();  // for the client's own socket; the server's accept fails
    client = Connect(fixture.path());
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->Send(ToPipeText(Request(kPipeAccept)), 1s, &error)) << error;
  }
  std::string answer;
  EXPECT_EQ(client->Receive(&answer, 4096, 10s, nullptr, &error), platform::LocalReceiveStatus::kMessage) << error;
}

// Terminate and Join stop the server with a client still connected. Afterwards the server is not
// running and the socket file is gone.
TEST(PipeServer, StopsPromptlyWithAClientWaitingAndRemovesTheSocket) {
  ServerFixture fixture;
  auto waiting = Connect(fixture.path());
  ASSERT_NE(waiting, nullptr);
  fixture.server->Terminate();
  fixture.server->Join();
  EXPECT_FALSE(fixture.server->Running());
  EXPECT_FALSE(std::filesystem::exists(fixture.path()));
  // Taken or still in the backlog, the waiting client is let go: closed or reset.
  std::string text, error;
  auto status = waiting->Receive(&text, 4096, 10s, nullptr, &error);
  EXPECT_TRUE(status == platform::LocalReceiveStatus::kClosed || status == platform::LocalReceiveStatus::kFailed);
}

// A second server on the first server's path gets no handler and never listens within 300 ms. Its
// LastError names the conflict, and the first server keeps answering.
TEST(PipeServer, SocketInUseIsReportedAndRetried) {
  ServerFixture first;
  TDispatchList dispatch_list;
  PipeServerSettings settings;
  settings.path = first.path();
  TTelvarPipeServer second(dispatch_list, nullptr, settings);
  second.Resume();
  EXPECT_FALSE(second.WaitUntilListening(300ms));
  EXPECT_NE(second.LastError().find("another process serves"), std::string::npos) << second.LastError();
  EXPECT_TRUE(Exchange(first.path(), Request(kPipeAccept)));  // the first keeps serving
}

// The defaults put the socket at home/otvpipe with no group and mode 0660, which is owner and
// group read and write. A relative PipePath is resolved under home, and a numeric PipeGroup
// becomes the gid.
TEST(PipeServerSettings, ComeFromTheMachineHive) {
  testing::TempDir home;
  platform::IniFileHive hive(home.path() / "machine.ini");
  PipeServerSettings settings;
  std::string error;
  ASSERT_TRUE(PipeServerSettingsFromHive(hive, home.path(), &settings, &error));
  EXPECT_EQ(settings.path, home.path() / "otvpipe");
  EXPECT_FALSE(settings.listen.group);
  EXPECT_EQ(settings.listen.mode, 0660u);

  ASSERT_TRUE(hive.Write(platform::kTelvarSection, "PipePath", "run/engine.sock"));
  ASSERT_TRUE(hive.Write(platform::kTelvarSection, "PipeGroup", std::to_string(::getegid())));
  ASSERT_TRUE(PipeServerSettingsFromHive(hive, home.path(), &settings, &error));
  EXPECT_EQ(settings.path, home.path() / "run/engine.sock");
  EXPECT_EQ(settings.listen.group, ::getegid());

  ASSERT_TRUE(hive.Write(platform::kTelvarSection, "PipePath", "/run/qarn/otvpipe"));
  ASSERT_TRUE(hive.Write(platform::kTelvarSection, "PipeGroup", "no-such-group-qt"));
  // An unknown group name makes the call fail with an error naming PipeGroup. The absolute path
  // read just before it is still stored in settings.
  EXPECT_FALSE(PipeServerSettingsFromHive(hive, home.path(), &settings, &error));
  EXPECT_EQ(settings.path, "/run/qarn/otvpipe");
  EXPECT_NE(error.find("PipeGroup"), std::string::npos) << error;
}

}  // namespace
}  // namespace telvar
