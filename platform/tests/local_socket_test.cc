/*
 * Exercises the local socket layer on real socket files in temporary directories. It covers
 * message exchange and peer identity, the socket file's mode, group and removal, and refusal to
 * act through planted links or on files that are not sockets. It also covers replacing only stale
 * sockets, connect results for absent, refused and busy servers, WakeEvent and group lookup.
 * AcceptWithin stands in for a server loop: it polls the listener's descriptor, then makes one
 * TryAccept.
 */
#include "platform/local_socket.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace telvar::platform {
namespace {

using namespace std::chrono_literals;

// Returns null on time-out or poll failure; the error from TryAccept is dropped.
std::unique_ptr<LocalConnection> AcceptWithin(LocalListener& listener, std::chrono::milliseconds timeout) {
  pollfd entry{listener.fd(), POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return nullptr;
  std::string error;
  return listener.TryAccept(&error);
}

// A socket file whose server is gone: bound, never listening, closed.
void MakeStaleSocket(const std::filesystem::path& path) {
  // Binding creates the socket file. Without listen, connects to it are refused, and close leaves
  // the file behind with nothing serving it.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

TEST(LocalSocket, MessagesKeepTheirBoundariesAndThePeerPidIsKnown) {
  testing::TempDir dir;
  std::string error;
  auto listener = LocalListener::Listen(dir.path() / "sock", {}, &error);
  ASSERT_NE(listener, nullptr) << error;

  LocalConnectStatus status;
  auto client = LocalConnection::Connect(dir.path() / "sock", 1000ms, &status, &error);
  ASSERT_NE(client, nullptr) << error;
  EXPECT_EQ(status, LocalConnectStatus::kConnected);
  // Client and server share this process, so the peer process id must equal our own.
  auto server = AcceptWithin(*listener, 5s);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->PeerPid(), ::getpid());

  ASSERT_TRUE(client->Send("first", 1s, &error)) << error;
  ASSERT_TRUE(client->Send("second", 1s, &error)) << error;
  // At 5000 bytes the message is larger than the 4096-byte receive limit used below.
  const std::string big(5000, 'x');
  ASSERT_TRUE(client->Send(big, 1s, &error)) << error;

  std::string message;
  // Set to true first, so the check shows that Receive clears it for a whole message.
  bool truncated = true;
  ASSERT_EQ(server->Receive(&message, 4096, 1s, &truncated, &error), LocalReceiveStatus::kMessage);
  EXPECT_EQ(message, "first");
  EXPECT_FALSE(truncated);
  ASSERT_EQ(server->Receive(&message, 4096, 1s, &truncated, &error), LocalReceiveStatus::kMessage);
  EXPECT_EQ(message, "second");
  ASSERT_EQ(server->Receive(&message, 4096, 1s, &truncated, &error), LocalReceiveStatus::kMessage);
  // Only the first 4096 bytes arrive and truncated is set. The rest of that message is not
  // delivered later, as the next receive times out.
  EXPECT_EQ(message.size(), 4096u);
  EXPECT_TRUE(truncated);

  // A null truncated pointer is allowed when the caller does not care.
  EXPECT_EQ(server->Receive(&message, 4096, 20ms, nullptr, &error), LocalReceiveStatus::kTimedOut);
  ASSERT_TRUE(server->Send("answer", 1s, &error));
  ASSERT_EQ(client->Receive(&message, 4096, 1s, nullptr, &error), LocalReceiveStatus::kMessage);
  EXPECT_EQ(message, "answer");
  // Destroying the server end closes it: the client's receive reports kClosed and a later send
  // fails.
  server.reset();
  EXPECT_EQ(client->Receive(&message, 4096, 1s, nullptr, &error), LocalReceiveStatus::kClosed);
  EXPECT_FALSE(client->Send("late", 1s, &error));
}

TEST(LocalSocket, SocketFileGetsItsModeAndGroupAndIsRemovedAtTheEnd) {
  testing::TempDir dir;
  const auto path = dir.path() / "sock";
  std::string error;
  {
    auto listener = LocalListener::Listen(path, {}, &error);
    ASSERT_NE(listener, nullptr) << error;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // With default options the file gets mode 0660 and the caller's effective group.
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    EXPECT_EQ(info.st_gid, ::getegid());
  }
  // Destroying the listener at the end of the scope removes its socket file.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LocalSocket, ModeAndGroupAreNeverSetThroughALinkPlantedAtThePath) {
  testing::TempDir dir;
  const auto victim = dir.path() / "victim";
  std::ofstream(victim) << "secret";
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  const auto path = dir.path() / "sock";
  // What a planter leaves between bind and chmod: a link in place of the socket.
  std::filesystem::create_symlink(victim, path);
  std::string error;
  // A symbolic link at the path is refused, the error names the path, and the victim's 0600 mode
  // is untouched.
  EXPECT_FALSE(SetSocketFileAccess(path, 0666, ::getegid(), nullptr, &error));
  EXPECT_NE(error.find(path.native()), std::string::npos) << error;
  struct stat info {};
  ASSERT_EQ(::stat(victim.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A plain file is not the socket either.
  std::filesystem::remove(path);
  std::ofstream(path) << "x";
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // A regular file at the path is refused too and keeps its 0600 mode.
  EXPECT_FALSE(SetSocketFileAccess(path, 0666, ::getegid(), nullptr, &error));
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LocalSocket, ListenReplacesOnlyStaleSockets) {
  testing::TempDir dir;
  std::string error;

  const auto stale = dir.path() / "stale";
  MakeStaleSocket(stale);
  LocalConnectStatus status;
  // A bound socket with no listener refuses connects, which is how stale is told apart from
  // absent.
  EXPECT_EQ(LocalConnection::Connect(stale, 1000ms, &status, &error), nullptr);
  EXPECT_EQ(status, LocalConnectStatus::kRefused);
  auto replaced = LocalListener::Listen(stale, {}, &error);
  EXPECT_NE(replaced, nullptr) << error;

  // A second server on a served path is refused, and the first one keeps its file.
  error.clear();
  // The path is now served, so a second listener is refused and the first keeps both its file and
  // its connects.
  EXPECT_EQ(LocalListener::Listen(stale, {}, &error), nullptr);
  EXPECT_NE(error.find("another process serves"), std::string::npos) << error;
  EXPECT_NE(LocalConnection::Connect(stale, 1000ms, &status, &error), nullptr);

  const auto file = dir.path() / "file";
  std::ofstream(file) << "keep me";
  error.clear();
  // A regular file is never removed to make room; Listen fails with 'not a socket' and the file
  // stays.
  EXPECT_EQ(LocalListener::Listen(file, {}, &error), nullptr);
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_regular_file(file));

  error.clear();
  // A name of 120 characters plus the directory exceeds the socket address length, and Listen says
  // so instead of cutting the path.
  EXPECT_EQ(LocalListener::Listen(dir.path() / std::string(120, 'p'), {}, &error), nullptr);
  EXPECT_NE(error.find("longer than"), std::string::npos) << error;
}

TEST(LocalSocket, ConnectFailsAtOnceWithoutAServer) {
  testing::TempDir dir;
  std::string error;
  LocalConnectStatus status;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(LocalConnection::Connect(dir.path() / "none", 4000ms, &status, &error), nullptr);
  EXPECT_EQ(status, LocalConnectStatus::kAbsent);
  EXPECT_NE(error.find("nothing serves"), std::string::npos) << error;
  // The 4000 ms timeout is not spent: with no file at the path, kAbsent comes at once, well under
  // 2000 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
}

TEST(LocalSocket, FullBacklogWaitsForAPlaceAndGivesUpAfterTheWait) {
  testing::TempDir dir;
  const auto path = dir.path() / "sock";
  std::string error;
  LocalListenOptions options;
  // A backlog of 0 makes the queue fill after very few connects.
  options.backlog = 0;
  auto listener = LocalListener::Listen(path, options, &error);
  ASSERT_NE(listener, nullptr) << error;

  // Fill the backlog with connects that do not wait.
  std::vector<std::unique_ptr<LocalConnection>> queued;
  LocalConnectStatus status = LocalConnectStatus::kConnected;
  // Connects with a 0 ms wait are added until one reports busy. The cap of 64 stops the loop if
  // the queue never fills.
  while (queued.size() < 64) {
    auto connection = LocalConnection::Connect(path, 0ms, &status, &error);
    if (connection == nullptr) break;
    queued.push_back(std::move(connection));
  }
  ASSERT_EQ(status, LocalConnectStatus::kBusy) << error;
  ASSERT_FALSE(queued.empty());

  // With the queue full, a 50 ms connect waits, then gives up as kBusy with 'busy' in the message.
  EXPECT_EQ(LocalConnection::Connect(path, 50ms, &status, &error), nullptr);
  EXPECT_EQ(status, LocalConnectStatus::kBusy);
  EXPECT_NE(error.find("busy"), std::string::npos) << error;

  // A waiting client gets in as soon as the server takes a pending connection.
  std::unique_ptr<LocalConnection> waiter;
  std::thread client([&] {
    LocalConnectStatus waiter_status;
    std::string waiter_error;
    // The 20 s wait bounds the test if no place ever frees up; the accept below should free one
    // long before.
    waiter = LocalConnection::Connect(path, 20000ms, &waiter_status, &waiter_error);
  });
  auto taken = AcceptWithin(*listener, 5s);
  ASSERT_NE(taken, nullptr);
  client.join();
  EXPECT_NE(waiter, nullptr);
}

TEST(LocalSocket, WakeEventWakesAPoll) {
  WakeEvent wake;
  pollfd entry{wake.fd(), POLLIN, 0};
  // A fresh WakeEvent is not readable.
  EXPECT_EQ(::poll(&entry, 1, 0), 0);
  std::thread other([&] { wake.Signal(); });
  // Signal from another thread makes the descriptor readable; 10 s only bounds the wait.
  EXPECT_EQ(::poll(&entry, 1, 10000), 1);
  other.join();
  // Clear takes the signal back, so a poll with zero timeout again finds nothing.
  wake.Clear();
  EXPECT_EQ(::poll(&entry, 1, 0), 0);
}

TEST(LocalSocket, GroupsByNameOrNumber) {
  std::string error;
  // A decimal group number is accepted as it stands, and the group's name resolves to the same id.
  EXPECT_EQ(LookupGroup(std::to_string(::getegid()), &error), ::getegid());
  if (group* own = ::getgrgid(::getegid()); own != nullptr) {
    EXPECT_EQ(LookupGroup(own->gr_name, &error), ::getegid());
  }
  EXPECT_EQ(LookupGroup("no-such-group-qt", &error), std::nullopt);
  EXPECT_NE(error.find("no-such-group-qt"), std::string::npos);
  // Unknown and empty names both give nullopt; the unknown name appears in the error.
  EXPECT_EQ(LookupGroup("", &error), std::nullopt);
}

}  // namespace
}  // namespace telvar::platform
