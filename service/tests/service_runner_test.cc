/*
 * Tests ServiceRunner on a thread of its own, with the test engine, a fake clock and a recorder on
 * the notification socket. The runner's reports and the engine's arrive in one stream, so each
 * test reads them in order with Next and compares short summaries. Controls go in through a pipe,
 * and an engine is ended by signalling the pid it reported. Finish waits for Run's result with a
 * time limit and sends a stop when the limit passes.
 */
#include "service/service_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "service/tests/test_support.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace telvar::service {
namespace {

using namespace std::chrono_literals;
using testing::Summary;

// Controls a test sends: one byte per control through a pipe.
class PipeControls final : public ControlSource {
 public:
  // The non-blocking read end lets Take drain every waiting byte and stop at EAGAIN instead of
  // blocking the runner; close-on-exec keeps the pipe out of the engine.
  PipeControls() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
  ~PipeControls() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void Send(Control control) {
    char byte = control == Control::kStop ? 'S' : 'I';
    EXPECT_EQ(::write(fds_[1], &byte, 1), 1);
  }
  int fd() const override { return fds_[0]; }
  // Reads until read stops returning one byte, so all controls sent before the runner looks are
  // handed over together.
  std::vector<Control> Take() override {
    std::vector<Control> controls;
    char byte;
    while (::read(fds_[0], &byte, 1) == 1) controls.push_back(byte == 'S' ? Control::kStop : Control::kInterrogate);
    return controls;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Runs the service on its own thread against the stand-in engine, a fake
// clock and the test's notification socket.
class ServiceRunnerTest : public ::testing::Test {
 protected:
  // NOTIFY_SOCKET points at the recorder, so NotifyStatusChannel sends there; the engine's exit
  // code is set to 0 and its two optional variables are cleared.
  ServiceRunnerTest() : recorder_(dir_.path() / "notify") {
    ::setenv("NOTIFY_SOCKET", recorder_.path().c_str(), 1);
    ::setenv("STANDIN_RUNS", (dir_.path() / "runs").c_str(), 1);
    ::setenv("STANDIN_CODES", "0", 1);
    ::unsetenv("STANDIN_RUN_MS");
    ::unsetenv("STANDIN_TERM_CODE");
    setup_.engine_folder = TELVAR_STANDIN_FOLDER;
    setup_.clock = &clock_;
    setup_.status = &channel_;
    // Locked because Run writes the log on the runner thread while the test reads it.
    setup_.event_log = [this](platform::LogLevel level, std::string_view text) {
      std::lock_guard lock(log_mutex_);
      log_.push_back((level == platform::LogLevel::kError ? "error: " : "warning: ") + std::string(text));
    };
  }
  ~ServiceRunnerTest() override {
    if (thread_.joinable()) thread_.join();
    ::unsetenv("NOTIFY_SOCKET");
  }

  void Start() {
    // A fresh promise for each Start, since a promise's value can be set only once and its future
    // taken only once, and some tests start the runner once per case.
    finished_ = std::promise<int>();
    // The runner is built from setup_ as it is at this call, so tests change setup_ before calling
    // Start.
    thread_ = std::thread([this] { finished_.set_value(ServiceRunner(setup_).Run(controls_)); });
  }
  // The result of Run. A service that does not end in time is stopped, so a
  // failing test reports instead of hanging.
  int Finish() {
    std::future<int> result = finished_.get_future();
    if (result.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the service did not end in time";
      // The stop ends a runner that is waiting on its engine, so the join below returns and the
      // result can still be read.
      controls_.Send(Control::kStop);
    }
    thread_.join();
    return result.get();
  }
  // The next report in short form; fails the test when none comes in time.
  std::string Next() {
    std::optional<std::string> message = recorder_.Next();
    if (!message) {
      ADD_FAILURE() << "no report in time";
      return "(none)";
    }
    // The full message is kept so that ExpectEngineStart can read the pid from the engine's
    // report.
    last_ = *message;
    return Summary(*message);
  }
  // Waits for the engine's start and returns its pid.
  int ExpectEngineStart() {
    EXPECT_EQ(Next(), "engine start /RUNASSERVICE");
    return testing::StartedPid(last_);
  }
  // Makes the stand-in exit with its chosen code; never signals anything but
  // a stand-in that reported its start.
  void EndEngine(int pid) {
    // A pid of 0 or less means no start was seen, and kill with such a value would signal a whole
    // process group or more, so it is refused.
    if (pid > 0) {
      ::kill(pid, SIGUSR1);
    } else {
      ADD_FAILURE() << "no engine to end";
    }
  }
  void ExpectStartReports() {
    EXPECT_EQ(Next(), "QARN-Telvar start pending (check point 1)");
    EXPECT_EQ(Next(), "QARN-Telvar start pending (check point 2)");
    EXPECT_EQ(Next(), "QARN-Telvar running");
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  telvar::testing::TempDir dir_;
  testing::NotifyRecorder recorder_;
  telvar::testing::FakeClock clock_;
  NotifyStatusChannel channel_;
  PipeControls controls_;
  ServiceSetup setup_;
  std::thread thread_;
  std::promise<int> finished_;
  std::string last_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(ServiceRunnerTest, ReportsTheStatesWithTheirFieldsInOrder) {
  ::setenv("STANDIN_RUN_MS", "0", 1);
  Start();
  std::vector<std::string> messages;
  while (messages.size() < 6) messages.push_back(recorder_.Next().value_or("(none)"));
  EXPECT_EQ(Finish(), 0);
  // Start pending carries EXTEND_TIMEOUT_USEC=3000000, the 3000 ms hint in microseconds. Running
  // adds READY=1, and stopped with code 0 carries only STATUS.
  EXPECT_EQ(messages[0], "STATUS=QARN-Telvar start pending (check point 1)\nEXTEND_TIMEOUT_USEC=3000000");
  EXPECT_EQ(messages[1], "STATUS=QARN-Telvar start pending (check point 2)\nEXTEND_TIMEOUT_USEC=3000000");
  EXPECT_EQ(messages[2], "READY=1\nSTATUS=QARN-Telvar running");
  EXPECT_EQ(Summary(messages[3]), "engine start /RUNASSERVICE");
  EXPECT_EQ(messages[4], "ENGINE=exit 0");
  EXPECT_EQ(messages[5], "STATUS=QARN-Telvar stopped");
  // A clean run writes nothing to the event log.
  EXPECT_TRUE(Log().empty());
}

// The restart rule on a driven clock: only an engine that ran more than five
// minutes and failed is started again.
TEST_F(ServiceRunnerTest, StartsTheEngineAgainOnlyAfterAFailureLaterThanFiveMinutes) {
  struct Case {
    const char* codes;  // exit codes of the 1st and 2nd start
    std::chrono::milliseconds ran;
    bool restarted;
    int result;
  };
  // An engine is started again only when it ran more than 300000 ms and its code was not 0. 5min
  // is exactly 300000 ms, so there is no restart and the result is 1. 5min + 1ms is 300001 ms, so
  // it restarts, and the second run's 0 makes the result 0. Code 0 ends the service even after 60
  // minutes.
  const Case cases[] = {
      {"0", 0ms, false, 0},
      {"0", 60min, false, 0},
      {"1", 4min, false, 1},
      {"1", 5min, false, 1},  // "more than" five minutes
      {"1,0", 6min, true, 0},
      {"139,0", 5min + 1ms, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codes) + " after " + std::to_string(c.ran.count()) + " ms");
    // The runs file grows with each start, so it is removed to count only this case's starts.
    std::filesystem::remove(dir_.path() / "runs");
    ::setenv("STANDIN_CODES", c.codes, 1);
    Start();
    ExpectStartReports();
    int pid = ExpectEngineStart();
    // The clock moves forward while the engine is still running, so the runner measures exactly
    // this run time.
    clock_.Advance(c.ran);
    EndEngine(pid);
    // The first run's code is the text before the first comma.
    const std::string code = std::string(c.codes).substr(0, std::string(c.codes).find(','));
    EXPECT_EQ(Next(), "engine exit " + code);
    if (c.restarted) {
      pid = ExpectEngineStart();
      EndEngine(pid);
      EXPECT_EQ(Next(), "engine exit 0");
    }
    EXPECT_EQ(Next(), "QARN-Telvar stopped");
    EXPECT_EQ(Finish(), c.result);
    EXPECT_EQ(testing::ReadFile(dir_.path() / "runs").size(), c.restarted ? 2u : 1u);
  }
}

TEST_F(ServiceRunnerTest, StopPassesTheQuitMessageToTheEngineAndNeverRestartsIt) {
  // An engine that fails while it stops, after running long enough to be
  // restarted, is still not started again: the service is stopping.
  for (const char* term_code : {"0", "1"}) {
    SCOPED_TRACE(term_code);
    std::filesystem::remove(dir_.path() / "runs");
    ::setenv("STANDIN_TERM_CODE", term_code, 1);
    Start();
    ExpectStartReports();
    ExpectEngineStart();
    // Ten minutes is past the restart limit, so only the stop request keeps an engine that fails
    // from being started again.
    clock_.Advance(10min);
    controls_.Send(Control::kStop);
    EXPECT_EQ(Next(), "QARN-Telvar stop pending (check point 3)");
    EXPECT_EQ(Next(), "engine term");
    EXPECT_EQ(Next(), std::string("engine exit ") + term_code);
    EXPECT_EQ(Next(), "QARN-Telvar stopped");
    EXPECT_EQ(Finish(), 0);
    EXPECT_EQ(testing::ReadFile(dir_.path() / "runs").size(), 1u);
    EXPECT_TRUE(Log().empty());  // neither a failure nor a restart to tell
  }
}

TEST_F(ServiceRunnerTest, AStopBeforeTheEngineStartsKeepsItFromStarting) {
  // Sent before Run begins, the byte waits in the pipe. The runner still reports its start states,
  // then takes the stop before it starts the engine.
  controls_.Send(Control::kStop);
  Start();
  ExpectStartReports();
  EXPECT_EQ(Next(), "QARN-Telvar stop pending (check point 3)");
  EXPECT_EQ(Next(), "QARN-Telvar stopped");
  EXPECT_EQ(Finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "runs"));
}

TEST_F(ServiceRunnerTest, ControlsWithoutAnEngineOnlyReport) {
  ServiceRunner runner(setup_);
  // Called directly while Run is not running, as the header allows. A fresh runner's check point
  // starts at 1, and stop sends STOPPING=1 even with no engine to signal.
  runner.HandleControl(Control::kStop);
  EXPECT_EQ(recorder_.Next().value_or("(none)"), "STOPPING=1\nSTATUS=QARN-Telvar stop pending (check point 1)");
  runner.HandleControl(Control::kInterrogate);
  EXPECT_EQ(Next(), "QARN-Telvar stop pending (check point 2)");
  // Each control gives exactly one report: nothing else arrives within 50 ms.
  EXPECT_FALSE(recorder_.Next(50ms));
  EXPECT_TRUE(runner.status().accepts_stop);
  EXPECT_EQ(runner.last_error(), 0);
}

TEST_F(ServiceRunnerTest, InterrogateRepeatsTheRunningState) {
  Start();
  ExpectStartReports();
  int pid = ExpectEngineStart();
  controls_.Send(Control::kInterrogate);
  // Interrogate sends the running state again, READY=1 included.
  EXPECT_EQ(recorder_.Next().value_or("(none)"), "READY=1\nSTATUS=QARN-Telvar running");
  EndEngine(pid);
  EXPECT_EQ(Next(), "engine exit 0");
  EXPECT_EQ(Next(), "QARN-Telvar stopped");
  EXPECT_EQ(Finish(), 0);
}

TEST_F(ServiceRunnerTest, AnEngineThatCannotStartStopsTheServiceWithItsError) {
  // With no engine in this folder, ENOENT is sent with the stopped state as ERRNO=2, Run returns
  // 1, and one error entry names the engine path.
  setup_.engine_folder = dir_.path().string();  // no engine here
  Start();
  ExpectStartReports();
  EXPECT_EQ(recorder_.Next().value_or("(none)"), "STATUS=QARN-Telvar stopped\nERRNO=2");
  EXPECT_EQ(Finish(), 1);
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0], "error: qarnTelvar error: 2: The engine " + dir_.path().string() +
                          "/telvarengine could not be started.");
}

TEST_F(ServiceRunnerTest, AFailedReportEndsTheServiceBeforeTheEngineStarts) {
  ::setenv("NOTIFY_SOCKET", (dir_.path() / "nobody-listens").c_str(), 1);
  Start();
  EXPECT_EQ(Finish(), 1);
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 2u);  // the start report and the stopped report
  EXPECT_EQ(log[0], "error: qarnTelvar error: 2: SetServiceStatus");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "runs"));
}

TEST_F(ServiceRunnerTest, WithoutANotifySocketTheServicePathOnlyPrintsAndLogs) {
  ::unsetenv("NOTIFY_SOCKET");
  std::ostringstream out;
  // A controls_error of 0 means the control source was set up without error.
  EXPECT_EQ(RunServicePath(setup_, controls_, 0, out), 0);
  EXPECT_EQ(out.str(),
            "qarnTelvar.exe -install          to install the service\n"
            "qarnTelvar.exe -remove           to remove the service\n"
            "\nStartServiceCtrlDispatcher being called.\n"
            "This may take several seconds.  Please wait.\n");
  // The entry carries ENOTCONN, 107 on Linux, which the notify channel gives when there is no
  // socket.
  EXPECT_EQ(Log(), std::vector<std::string>{"error: qarnTelvar error: 107: StartServiceCtrlDispatcher failed."});
  // Nothing is sent to the recorder on this path.
  EXPECT_FALSE(recorder_.Next(50ms));
}

}  // namespace
}  // namespace telvar::service
