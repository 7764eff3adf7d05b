// The native module under an engine's driver thread, in-process on a clock
// the test drives, while the remote engine is down: every failed post is
// tried again a minute later, the fifth failure raises the communication
// alarm, and once the remote receiver is back the record arrives and the
// alarm is cleared.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "core/driver_binder.h"
#include "drivers/native/native_driver.h"
#include "engine/driver_thread.h"
#include "engine/http/http_receiver.h"
#include "engine/outgoing_queues.h"
#include "engine/tests/dispatch_fixture.h"
#include "engine/tests/engine_instance.h"
#include "platform/home.h"

namespace telvar::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kPeerRecipient = 4;
constexpr int kUnknownRecipient = 9;  // never added: the module takes it with nothing sent

// A peer that is down in the way a dying engine is: the connection is taken
// and closed at once, with no answer. Counts the connections.
class ClosingPeer {
 public:
  explicit ClosingPeer(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 8) == 0;
    if (listening_) thread_ = std::thread([this] { Serve(); });
  }
  ~ClosingPeer() { Close(); }
  void Close() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool listening() const { return listening_; }
  int accepted() const { return accepted_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int connection = ::accept(fd_, nullptr, nullptr);
      if (connection < 0) continue;
      ::close(connection);
      ++accepted_;
    }
  }
  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

class RecordingPoster final : public MessagePoster {
 public:
  bool Post(TTelvarMessage& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
    return true;
  }
  std::vector<TTelvarMessage> Records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<TTelvarMessage> records_;
};

class NativeDriverThreadTest : public DispatchTest {
 protected:
  NativeDriverThreadTest() : port_(FreeTcpPort()) {
    ConfigBuilder config;
    config.Driver("D1", "QX_TELVAR");
    config.AddLevel("", {.name = "Plant", .driver_id = "D1"});
    Load(config);
    driver_.id = "D1";
    driver_.name = "Native";
    driver_.binder = std::make_unique<TQXDRVDLL>(platform::ProgramFolder() / "QX_TELVAR.so");
    EXPECT_TRUE(driver_.binder->Initialize(""));
    EXPECT_TRUE(driver_.binder->AddRecipient(
        kPeerRecipient, WriteNativeProperties({.host = "127.0.0.1", .port = port_, .user = "EngineA", .psw = "pw"})));
  }
  ~NativeDriverThreadTest() override {
    if (thread_) thread_->Terminate();
  }

  void Queue(int recipient, int sequence) {
    TCommunicationMessage copy(clock_);
    copy.origincode = "L1/PUMPS";
    copy.originname = "Plant/Pumps";
    copy.type = kTypeError;
    copy.driverid = 1;
    copy.recipientid = recipient;
    copy.sequencenumber = sequence;
    copy.status = kStatusDispatchedNotification;
    copy.eventtext = "copy " + std::to_string(sequence);
    outgoing_.Add(ShareRecord(copy, copy.nextattempt));
    thread_->Wake();
  }
  // Records the thread handed back as delivered.
  std::vector<int> Handled() {
    for (const TSharedRecord& r : outgoing_.TakeDelivered()) handled_.push_back(r->sequencenumber);
    return handled_;
  }
  std::vector<int> handled_;  // every record handed back so far
  bool WasHandled(int sequence) {
    auto numbers = Handled();
    return std::find(numbers.begin(), numbers.end(), sequence) != numbers.end();
  }
  // The status of the single send-message alarm; -1 when there is none.
  int SendAlarmStatus() {
    std::lock_guard lock(list_.lock);
    int status = -1, count = 0;
    for (const auto& message : list_.messages) {
      if (message->origincode == "LM/CommunicationMonitor/Native" && message->tagnumber == kDriverSendMessageTag) {
        status = message->status;
        ++count;
      }
    }
    return count == 1 ? status : -1;
  }

  int port_;
  TDriver driver_;
  TAutoResetEvent dispatch_event_;
  std::unique_ptr<TDriverThread> thread_;
};

TEST_F(NativeDriverThreadTest, APeerThatIsDownIsRetriedEachMinuteAlarmedAtTheFifthFailureAndCaughtUpLater) {
  ClosingPeer peer(port_);
  ASSERT_TRUE(peer.listening());
  thread_ = std::make_unique<TDriverThread>(driver_, dispatch_event_, list_, environment_,
                                            TDriverThreadPauses{10ms, 20ms, 1ms});
  Queue(kPeerRecipient, 11);
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return peer.accepted() == 1; }));
  for (int failures = 2; failures <= 5; ++failures) {
    EXPECT_EQ(SendAlarmStatus(), -1) << "alarm before the fifth failure";
    Advance(59);
    // Once a later record went through, the thread has looked at the failed one too.
    Queue(kUnknownRecipient, 100 + failures);
    ASSERT_TRUE(EngineInstance::WaitFor([&] { return WasHandled(100 + failures); }));
    EXPECT_EQ(peer.accepted(), failures - 1) << "retried before the minute was up";
    Advance(2);  // a moment past the minute, clear of rounding in day fractions
    thread_->Wake();
    ASSERT_TRUE(EngineInstance::WaitFor([&] { return peer.accepted() == failures; })) << failures;
  }
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return SendAlarmStatus() == kStatusNew; }));
  EXPECT_FALSE(WasHandled(11));

  // The remote engine's receiver is back on its port: at the next retry the
  // record is posted and the alarm cleared.
  peer.Close();
  TChannelCredentials credentials;
  credentials.Assign({{0, "L3", "EngineA", "pw"}});
  RecordingPoster poster;
  TTelvarHttpReceiver receiver(credentials, poster, platform::SystemClock());
  HttpReceiverSettings settings;
  settings.port = static_cast<std::uint16_t>(port_);
  ASSERT_TRUE(receiver.Start(settings)) << receiver.LastError();
  Advance(61);
  thread_->Wake();
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return WasHandled(11); }));
  auto records = poster.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].eventtext, "copy 11");
  EXPECT_EQ(records[0].origincode, "L3/Plant/Pumps");
  EXPECT_EQ(records[0].tagnumber, 11);
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return SendAlarmStatus() == kKindSolved; }));
  thread_->Terminate();
  thread_.reset();
  receiver.Stop();
}

}  // namespace
}  // namespace telvar::testing
