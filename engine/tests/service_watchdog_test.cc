// The service manager's watchdog: when the environment asks for it, how often
// the dispatcher's passes ping, and the engine as a real process pinging a
// notification socket of the test's own while its dispatcher cycles, and
// falling silent while a driver holds the dispatcher.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/service_watchdog.h"
#include "engine/tests/engine_instance.h"
#include "platform/service_notify.h"
#include "testing/fake_clock.h"

namespace telvar::testing {
namespace {

using namespace std::chrono_literals;

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ServiceWatchdogPeriod, FollowsTheManagersEnvironment) {
  const std::string self = std::to_string(::getpid()), parent = std::to_string(::getppid());
  struct Case {
    const char* what;
    std::optional<std::string> socket, usec, pid;
    std::optional<std::chrono::microseconds> expected;
  };
  const Case cases[] = {
      {"no watchdog asked", "/run/notify", std::nullopt, std::nullopt, std::nullopt},
      {"no socket to ping", std::nullopt, "30000000", std::nullopt, std::nullopt},
      {"meant for any process of the service", "/run/notify", "30000000", std::nullopt, 30s},
      {"meant for this process", "/run/notify", "2000000", self, 2s},
      {"meant for the wrapper that started this engine", "/run/notify", "2000000", parent, 2s},
      {"meant for another process", "/run/notify", "2000000", "1", std::nullopt},
      {"period zero", "/run/notify", "0", std::nullopt, std::nullopt},
      {"period not a number", "/run/notify", "30s", std::nullopt, std::nullopt},
      {"process not a number", "/run/notify", "2000000", "x1", std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnvironment environment;
    environment.Set("NOTIFY_SOCKET", c.socket);
    environment.Set("WATCHDOG_USEC", c.usec);
    environment.Set("WATCHDOG_PID", c.pid);
    EXPECT_EQ(platform::ServiceWatchdogPeriod(), c.expected) << c.what;
  }
}

TEST(ServiceWatchdog, PingsAtHalfThePeriodWhilePassesGoOn) {
  FakeClock clock;
  std::vector<std::int64_t> pings;
  bool socket_up = true;
  TServiceWatchdog watchdog(2000ms, clock, [&](std::string_view fields) {
    EXPECT_EQ(fields, "WATCHDOG=1");
    if (socket_up) pings.push_back(clock.TickMs());
    return socket_up;
  });
  const std::int64_t start = clock.TickMs();
  watchdog.PassDone();  // the first pass pings at once
  for (int i = 0; i < 25; ++i) {  // 2.5 s of 100 ms passes
    clock.Advance(100ms);
    watchdog.PassDone();
  }
  EXPECT_EQ(pings, (std::vector<std::int64_t>{start, start + 1000, start + 2000}));

  // A ping that could not be sent is tried at the next pass, not a half period later.
  socket_up = false;
  clock.Advance(1000ms);
  watchdog.PassDone();
  socket_up = true;
  clock.Advance(100ms);
  watchdog.PassDone();
  EXPECT_EQ(pings.back(), start + 3600);

  // A pass stuck for longer than the period pings once it ends, and only then.
  clock.Advance(5000ms);
  EXPECT_EQ(pings.size(), 4u);
  watchdog.PassDone();
  EXPECT_EQ(pings.back(), start + 8600);

  int sent = 0;
  TServiceWatchdog off(0ms, clock, [&](std::string_view) { return ++sent > 0; });
  off.PassDone();
  EXPECT_FALSE(off.Enabled());
  EXPECT_EQ(sent, 0);
}

// A datagram socket in the role of the service manager's notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::filesystem::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = fd_ >= 0 && path.string().size() < sizeof address.sun_path &&
             ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }
  const std::filesystem::path& path() const { return path_; }

  // The next datagram, or nothing when none came within `timeout`.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[4096];
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
  }
  // The next ping, skipping other notifications, within `timeout`.
  bool ReceivePing(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      std::optional<std::string> datagram = Receive(std::max(left, 0ms));
      if (!datagram) return false;
      if (*datagram == "WATCHDOG=1") return true;
    }
  }
  void Drain() {
    while (Receive(0ms)) {
    }
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool bound_ = false;
};

bool CallsContain(EngineInstance& engine, const std::string& call) {
  std::vector<std::string> calls = engine.fake().Calls();
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST(EngineUnderServiceManager, PingsWhileTheDispatcherCyclesAndNotWhileADriverHoldsIt) {
  EngineInstance engine;
  engine.StoreConfig(engine.NewConfig());
  NotifySocket manager(engine.home() / "notify");
  ASSERT_TRUE(manager.bound());
  // A one-second watchdog named for this test's process, as the service
  // manager names the wrapper that starts the engine.
  engine.SetEnvironment("NOTIFY_SOCKET", manager.path().string());
  engine.SetEnvironment("WATCHDOG_USEC", "1000000");
  engine.SetEnvironment("WATCHDOG_PID", std::to_string(::getpid()));
  engine.fake().Set("shutdown_block_ms", "4000");
  ASSERT_TRUE(engine.Start());

  // Pings keep coming, at most one each half period.
  ASSERT_TRUE(manager.ReceivePing(5s));
  const auto first = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(manager.ReceivePing(2s)) << "ping " << i + 2;
  EXPECT_GE(std::chrono::steady_clock::now() - first, 1400ms);

  // On its way out the dispatcher closes the driver, which hangs: no ping
  // for three half periods while the engine is still there.
  engine.process()->Signal(SIGTERM);
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return CallsContain(engine, "Shutdown"); }, 20s));
  manager.Drain();
  EXPECT_FALSE(manager.ReceivePing(1500ms));
  EXPECT_FALSE(engine.process()->WaitForExit(0ms).has_value()) << "the engine ended before the check was done";
  EXPECT_EQ(engine.process()->WaitForExit(30s), 0);
}

// Without a watchdog from the manager the engine sends nothing of the kind.
TEST(EngineUnderServiceManager, NoPingsWithoutAWatchdog) {
  EngineInstance engine;
  engine.StoreConfig(engine.NewConfig());
  NotifySocket manager(engine.home() / "notify");
  ASSERT_TRUE(manager.bound());
  engine.SetEnvironment("NOTIFY_SOCKET", manager.path().string());
  engine.SetEnvironment("WATCHDOG_USEC", "0");  // whatever the test's own environment holds
  ASSERT_TRUE(engine.Start());
  EXPECT_FALSE(manager.ReceivePing(1500ms));
  EXPECT_EQ(engine.Stop(), 0);
}

}  // namespace
}  // namespace telvar::testing
