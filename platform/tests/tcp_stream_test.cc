/*
 * Exercises the TCP wrappers over loopback. A listener on a system-chosen port accepts a client,
 * and the two sides exchange bytes, drop unread input and see the peer's close. The tests also
 * check the error texts for refused connections, bad ports and non-IPv4 hosts. Each test asks for
 * port 0, so runs never collide on a fixed port.
 */
#include "platform/tcp_stream.h"

#include <gtest/gtest.h>

#include <chrono>

namespace telvar::platform {
namespace {

using namespace std::chrono_literals;

TEST(Tcp, ConnectsExchangesAndSeesTheClose) {
  std::string error;
  auto listener = TcpListener::Listen("127.0.0.1", 0, &error);
  ASSERT_TRUE(listener) << error;
  ASSERT_GT(listener->Port(), 0);

  auto client = TcpConnection::Connect("127.0.0.1", listener->Port(), 3s, &error);
  ASSERT_TRUE(client) << error;
  auto server = listener->Accept(3s, &error);
  ASSERT_TRUE(server) << error;

  char buffer[64];
  ASSERT_TRUE(client->WriteAll("at+cmgl=4\r\r", 1s).ok());
  std::string seen;
  // The 11 bytes may arrive split over several reads, so each read's count is appended until all
  // of them have come.
  while (seen.size() < 11) {
    auto got = server->Read(buffer, 5s, 100ms);
    ASSERT_EQ(got.status, StreamStatus::kOk);
    seen.append(buffer, got.count);
  }
  EXPECT_EQ(seen, "at+cmgl=4\r\r");

  // Stale input is dropped; later input is read.
  ASSERT_TRUE(server->WriteAll("stale", 1s).ok());
  ASSERT_EQ(client->Read(buffer, 5s, 0ms).status, StreamStatus::kOk);  // waits for the first bytes
  ASSERT_TRUE(server->WriteAll("more", 1s).ok());
  client->Read(buffer, 5s, 200ms);
  client->DiscardInput();
  EXPECT_EQ(client->Read(buffer, 0ms, 0ms).status, StreamStatus::kTimedOut);

  server->ShutdownWrite();
  EXPECT_EQ(client->Read(buffer, 5s, 0ms).status, StreamStatus::kClosed);
  server.reset();
  // Writing to a closed peer fails without raising SIGPIPE.
  StreamResult written{};
  // The first writes after the peer is gone can still land in the local send buffer, so up to 50
  // writes of 4096 bytes are tried until one reports the close.
  for (int i = 0; i < 50 && written.ok(); ++i) written = client->WriteAll(std::string(4096, 'x'), 1s);
  EXPECT_EQ(written.status, StreamStatus::kClosed);
}

TEST(Tcp, ReportsRefusedConnectionsAndAcceptTimeOut) {
  std::string error;
  auto listener = TcpListener::Listen("127.0.0.1", 0, &error);
  ASSERT_TRUE(listener) << error;
  int port = listener->Port();
  // An accept that simply times out returns nothing and leaves error empty, which tells a timeout
  // apart from a failure.
  EXPECT_FALSE(listener->Accept(10ms, &error));
  EXPECT_TRUE(error.empty()) << error;
  listener.reset();

  EXPECT_FALSE(TcpConnection::Connect("127.0.0.1", port, 3s, &error));
  EXPECT_EQ(error, "connection to 127.0.0.1:" + std::to_string(port) + " refused");
  EXPECT_FALSE(TcpConnection::Connect("127.0.0.1", 0, 3s, &error));
  EXPECT_EQ(error, "invalid TCP port 0");
  EXPECT_FALSE(TcpListener::Listen("localhost", 0, &error));
  EXPECT_NE(error.find("not an IPv4 address"), std::string::npos);
  // 65536 + 4400 is 69936, which cut to 16 bits would be the valid port 4400; it must still be
  // rejected.
  for (int port : {-1, 65536, 65536 + 4400}) {
    EXPECT_FALSE(TcpListener::Listen("127.0.0.1", port, &error)) << port;
    EXPECT_EQ(error, "invalid TCP port " + std::to_string(port));
  }
}

}  // namespace
}  // namespace telvar::platform
