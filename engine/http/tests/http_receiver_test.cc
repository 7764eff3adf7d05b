// The endpoint's decisions on request values (a table), then the server over
// real sockets on 127.0.0.1: status codes, the size limit, the per-request
// deadline, the connection cap and HTTPS.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/message.h"
#include "engine/http/http_receiver.h"
#include "platform/tcp_stream.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace telvar {
namespace {

using namespace std::chrono_literals;

// Accepts every record and keeps a copy; the mutex is needed because connection threads post while
// the test thread reads Posted.
class RecordingPoster final : public MessagePoster {
 public:
  bool Post(TTelvarMessage& record) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(record);
    changed_.notify_all();
    return true;
  }
  std::vector<TTelvarMessage> Posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TTelvarMessage> posted_;
};

// Makes HandleMessageRequest answer 500 with kTextNotAccepted, as when the dispatch list refuses a
// record.
class RefusingPoster final : public MessagePoster {
 public:
  bool Post(TTelvarMessage&) override { return false; }
};

// Throws a std::exception, which HandleMessageRequest catches and turns into a 500 carrying this
// text only in failure.
class ThrowingPoster final : public MessagePoster {
 public:
  bool Post(TTelvarMessage&) override { throw std::runtime_error("dispatch list gone"); }
};

// Builds a message document from a record; the event text holds '&' and '<', so the table test's
// check of eventtext shows the document's escaping round-trips. The sequence number doubles as the
// tag number.
std::string Document(int status, std::string origin = "plant/pump", int sequence = 7) {
  TTelvarMessage record(EncodeDate(2026, 3, 1));
  record.status = status;
  record.sequencenumber = sequence;
  record.tagnumber = sequence;
  record.originname = std::move(origin);
  record.eventtext = "Pump & valve <stopped>";
  return ToXmlDocument(record);
}

// A channel with number 0 carries a code that prefixes the posted origin code, as "L3" and
// "plant/pump" give "L3/plant/pump"; a nonzero number becomes the reply's recipientid.
// "Shared"/"pw" is registered both ways.
std::vector<TChannelCredential> Channels() {
  return {
      {0, "L3", "EngineA", "Secret"},   // monitor channel: EngineA sends messages here
      {5, "", "EngineB", "Other"},      // recipient channel: EngineB replies here
      {0, "L4", "Shared", "pw"},
      {6, "", "Shared", "pw"},
  };
}

// Each case gets a fresh poster; an empty origincode means nothing may be posted, otherwise
// exactly one record with that origin code and recipientid.
TEST(MessageRequestTest, DecidesByMethodPathDocumentAndChannel) {
  struct Case {
    const char* name;
    std::string method, path, body, user, password;
    int status;
    std::string origincode;  // of the posted record; empty: nothing posted
    int recipientid;
  };
  const std::string message = Document(0);
  // The reply differs from the message only in its status; the cases below show that status
  // deciding which kind of channel may send it.
  const std::string reply = Document(kStatusReply + kKindActionTaken);
  const std::vector<Case> cases = {
      {"monitor channel", "POST", "/message.xml", message, "EngineA", "Secret", 200, "L3/plant/pump", 0},
      {"method blanks and case", " post ", "/Message.XML", message, "enginea", "Secret", 200, "L3/plant/pump", 0},
      {"password case counts", "POST", "/message.xml", message, "EngineA", "secret", 401, "", 0},
      {"recipient channel on a message", "POST", "/message.xml", message, "EngineB", "Other", 401, "", 0},
      {"unknown user", "POST", "/message.xml", message, "Nobody", "Secret", 401, "", 0},
      {"reply from recipient 5", "POST", "/message.xml", reply, "EngineB", "Other", 200, "plant/pump", 5},
      {"monitor channel on a reply", "POST", "/message.xml", reply, "EngineA", "Secret", 401, "", 0},
      {"same login both ways: message", "POST", "/message.xml", message, "Shared", "pw", 200, "L4/plant/pump", 0},
      {"same login both ways: reply", "POST", "/message.xml", reply, "Shared", "pw", 200, "plant/pump", 6},
      {"GET", "GET", "/message.xml", message, "EngineA", "Secret", 404, "", 0},
      {"other path", "POST", "/other.xml", message, "EngineA", "Secret", 404, "", 0},
      {"no XML declaration", "POST", "/message.xml", "<orvanetelvar><message/></orvanetelvar>", "EngineA",
       "Secret", 404, "", 0},
      {"not a message document", "POST", "/message.xml", "<?xml version=\"1.0\"?><other/>", "Nobody", "x", 404,
       "", 0},
      {"empty body", "POST", "/message.xml", "", "EngineA", "Secret", 404, "", 0},
  };
  TChannelCredentials credentials;
  credentials.Assign(Channels());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPoster poster;
    const MessageAnswer answer = HandleMessageRequest({c.method, c.path, c.body, c.user, c.password}, credentials,
                                                      poster, EncodeDate(2026, 3, 2));
    EXPECT_EQ(answer.status, c.status);
    // A 200 is not checked for text: HandleMessageRequest leaves the default 404 text in it, and
    // the server's Answer sends no body for a 200.
    if (c.status == 401) {
      EXPECT_EQ(answer.text, "Unauthorized!");
    } else if (c.status == 404) {
      EXPECT_EQ(answer.text, "Not found!");
    }
    const auto posted = poster.Posted();
    if (c.origincode.empty()) {
      EXPECT_TRUE(posted.empty());
      continue;
    }
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].origincode, c.origincode);
    EXPECT_EQ(posted[0].recipientid, c.recipientid);
    EXPECT_EQ(posted[0].eventtext, "Pump & valve <stopped>");
  }
}

TEST(MessageRequestTest, AMessageTheDispatchListRefusesAnswers500SoTheSenderTriesAgain) {
  TChannelCredentials credentials;
  credentials.Assign(Channels());
  RefusingPoster poster;
  const std::string body = Document(0);
  const MessageAnswer answer =
      HandleMessageRequest({"POST", "/message.xml", body, "EngineA", "Secret"}, credentials, poster, 46000.0);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.text, "Message not accepted!");
}

TEST(MessageRequestTest, ExceptionWhilePostingAnswers500WithoutItsText) {
  TChannelCredentials credentials;
  credentials.Assign(Channels());
  ThrowingPoster poster;
  const std::string body = Document(0);
  const MessageAnswer answer =
      HandleMessageRequest({"POST", "/message.xml", body, "EngineA", "Secret"}, credentials, poster, 46000.0);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.text, "Internal server error!");
  EXPECT_EQ(answer.failure, "dispatch list gone");
}

// Trace with max_failures 3 and window 1000: two failures at 100 open a window starting at 100
// with a count of 2, which does not block.
TEST(LoginThrottleTest, FailuresPerAddressWithinAWindow) {
  TLoginThrottle throttle({.max_failures = 3, .window_ms = 1000, .max_addresses = 8});
  for (int i = 0; i < 2; ++i) throttle.RecordFailure("10.0.0.1", 100);
  EXPECT_EQ(throttle.BlockedForMs("10.0.0.1", 150), 0);
  throttle.RecordFailure("10.0.0.1", 200);
  // The window started at the first failure and ends 1000 ms later.
  EXPECT_EQ(throttle.BlockedForMs("10.0.0.1", 200), 900);
  EXPECT_EQ(throttle.BlockedForMs("10.0.0.1", 1099), 1);
  EXPECT_EQ(throttle.BlockedForMs("10.0.0.2", 200), 0) << "other addresses are not affected";
  EXPECT_EQ(throttle.BlockedForMs("10.0.0.1", 1100), 0);
  // A new window starts from nothing.
  throttle.RecordFailure("10.0.0.1", 1200);
  // The failure at 1200 finds no entry and creates one with a count of 1, below 3.
  EXPECT_EQ(throttle.BlockedForMs("10.0.0.1", 1200), 0);
}

// With max_addresses 4: "blocked" reaches 2 failures at 0 (window ends at 1000), and a0 to a2 at
// 10 fill the table to exactly 4 without MakeRoom removing anything, since it only acts at size 4
// or more before an insert.
TEST(LoginThrottleTest, ManyAddressesDoNotGrowTheTableOrFreeABlockedOne) {
  TLoginThrottle throttle({.max_failures = 2, .window_ms = 1000, .max_addresses = 4});
  throttle.RecordFailure("blocked", 0);
  throttle.RecordFailure("blocked", 0);
  // A flood of new addresses within the window pushes out the oldest window
  // only when nothing has ended; ended windows go first.
  for (int i = 0; i < 3; ++i) throttle.RecordFailure("a" + std::to_string(i), 10);
  EXPECT_GT(throttle.BlockedForMs("blocked", 500), 0);
  // At 1500 the table is full, so MakeRoom runs: every window has ended (at 1000 or 1010),
  // erase_if drops all four and no window is removed by age.
  throttle.RecordFailure("late", 1500);  // "blocked" has ended: it makes the room
  for (int i = 0; i < 3; ++i) EXPECT_EQ(throttle.BlockedForMs("a" + std::to_string(i), 1500), 0);
  throttle.RecordFailure("late", 1500);
  // The second failure of "late" reaches max_failures 2, blocking it until 2500.
  EXPECT_GT(throttle.BlockedForMs("late", 1500), 0);
}

// Covers equal empty strings, a case difference, a longer and an empty right side, and an embedded
// NUL after a matching prefix, so the three-byte string must not compare equal to "a".
TEST(ChannelCredentialsTest, ConstantTimeEquality) {
  EXPECT_TRUE(EqualsConstantTime("", ""));
  EXPECT_TRUE(EqualsConstantTime("Secret", "Secret"));
  EXPECT_FALSE(EqualsConstantTime("Secret", "secret"));
  EXPECT_FALSE(EqualsConstantTime("Secret", "Secret2"));
  EXPECT_FALSE(EqualsConstantTime("Secret", ""));
  EXPECT_FALSE(EqualsConstantTime(std::string("a\0b", 3), "a"));
}

// A raw HTTP exchange: what was answered, or the status of a cut connection.
struct RawAnswer {
  int status = 0;  // 0: the connection closed without an answer
  std::string head, body;
};

// Writes the request unless empty, then reads until the head's blank line and as many body bytes
// as Content-Length announces (0 when absent). A read failure or timeout first leaves status 0,
// taken as a cut connection.
RawAnswer Exchange(platform::TcpConnection& connection, std::string_view request,
                   std::chrono::milliseconds wait = 5s) {
  RawAnswer answer;
  if (!request.empty() && !connection.WriteAll(request, 5s).ok()) return answer;
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto result = connection.Read(buffer, wait, 0ms);
    if (!result.ok()) break;
    text.append(buffer, result.count);
    const auto end = text.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    answer.head = text.substr(0, end);
    const auto length_at = answer.head.find("Content-Length: ");
    const std::size_t length =
        length_at == std::string::npos ? 0 : std::strtoul(answer.head.c_str() + length_at + 16, nullptr, 10);
    // Bytes after the four-byte blank line; keep reading until the announced body is in.
    if (text.size() - end - 4 < length) continue;
    answer.body = text.substr(end + 4, length);
    // The status code follows the nine characters "HTTP/1.1 " of the status line.
    answer.status = std::atoi(answer.head.c_str() + 9);
    break;
  }
  return answer;
}

// Each byte adds 8 bits to value and every full 6 bits emit one character. For one input byte,
// bits goes from -6 to 2, one character is emitted and bits drops to -4; the tail step emits the
// last 2 bits with zero fill, and "=" pads to 4.
std::string Base64(std::string_view in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = -6;
  for (unsigned char c : in) {
    value = (value << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out += table[(value >> bits) & 0x3F];
      bits -= 6;
    }
  }
  if (bits > -6) out += table[((value << 8) >> (bits + 8)) & 0x3F];
  while (out.size() % 4) out += '=';
  return out;
}

// A complete HTTP/1.1 POST with Basic credentials of user and password joined by ':' and a
// Content-Length matching the body, so the server reads the body exactly and the connection stays
// usable for the next request.
std::string Post(std::string_view path, std::string_view body, std::string_view user, std::string_view password) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n" +
         "Authorization: Basic " + Base64(std::string(user) + ":" + std::string(password)) + "\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// receiver_ is declared last, so it is built after the credentials, poster and clock it refers to
// and destroyed first; its destructor calls Stop, which joins the threads that use them.
class HttpReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override { credentials_.Assign(Channels()); }

  void StartReceiver(HttpReceiverSettings settings = {}) {
    settings.port = 0;
    ASSERT_TRUE(receiver_.Start(settings)) << receiver_.LastError();
  }
  // The server takes connections over from the OS on its own thread.
  bool WaitForConnections(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (receiver_.ConnectionCount() != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  std::unique_ptr<platform::TcpConnection> Connect() {
    std::string error;
    auto connection = platform::TcpConnection::Connect("127.0.0.1", receiver_.Port(), 5s, &error);
    EXPECT_TRUE(connection) << error;
    return connection;
  }

  TChannelCredentials credentials_;
  RecordingPoster poster_;
  testing::FakeClock clock_;
  TTelvarHttpReceiver receiver_{credentials_, poster_, clock_};
};

// One kept-alive connection: 200 with text/xml for the right password, 401 with a Basic challenge
// for the realm kAuthenticationRealm and the text in the body, and 404 for a GET; only the first
// request posts.
TEST_F(HttpReceiverTest, AnswersOverTheWire) {
  StartReceiver();
  auto connection = Connect();
  ASSERT_TRUE(connection);
  // One kept-alive connection carries several requests.
  RawAnswer ok = Exchange(*connection, Post("/message.xml", Document(0), "EngineA", "Secret"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_NE(ok.head.find("Content-Type: text/xml"), std::string::npos);

  RawAnswer denied = Exchange(*connection, Post("/message.xml", Document(0), "EngineA", "wrong"));
  EXPECT_EQ(denied.status, 401);
  EXPECT_NE(denied.head.find("WWW-Authenticate: Basic realm=\"basic\""), std::string::npos);
  EXPECT_EQ(denied.body, "Unauthorized!");

  RawAnswer get = Exchange(*connection, "GET /message.xml HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(get.status, 404);
  EXPECT_EQ(get.body, "Not found!");

  ASSERT_EQ(poster_.Posted().size(), 1u);
  EXPECT_EQ(poster_.Posted()[0].origincode, "L3/plant/pump");
}

// Assign returns the refused channels in input order: an empty password, an empty name and
// password, and an empty name.
TEST_F(HttpReceiverTest, ChannelsWithoutNameOrPasswordAreNotRegisteredAndNoLoginMatchesNothing) {
  // What a configuration gives when a sealed password cannot be opened with
  // this machine's key (it reads as ""), or when a channel was left empty.
  std::vector<TChannelCredential> channels = Channels();
  channels.push_back({0, "L8", "EngineC", ""});
  channels.push_back({0, "L9", "", ""});
  channels.push_back({7, "", "", "pw"});
  const auto refused = credentials_.Assign(channels);
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0].code, "L8");
  EXPECT_EQ(refused[1].code, "L9");
  EXPECT_EQ(refused[2].number, 7);

  StartReceiver();
  auto connection = Connect();
  ASSERT_TRUE(connection);
  const std::string body = Document(0);
  const std::string reply = Document(kStatusReply + kKindSolved);
  const std::string no_login = "POST /message.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
  // No Authorization header: the receiver passes empty username and password, which match no
  // registered channel.
  EXPECT_EQ(Exchange(*connection, no_login).status, 401);
  EXPECT_EQ(Exchange(*connection, Post("/message.xml", body, "", "")).status, 401);
  EXPECT_EQ(Exchange(*connection, Post("/message.xml", body, "EngineC", "")).status, 401);
  EXPECT_EQ(Exchange(*connection, Post("/message.xml", reply, "", "pw")).status, 401);
  EXPECT_TRUE(poster_.Posted().empty());
  EXPECT_EQ(Exchange(*connection, Post("/message.xml", body, "EngineA", "Secret")).status, 200);
}

TEST_F(HttpReceiverTest, OversizedBodyIsRefusedUnread) {
  StartReceiver();
  auto connection = Connect();
  ASSERT_TRUE(connection);
  // Only the head is sent: the answer must come without the announced body.
  const std::string head = "POST /message.xml HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n";
  // 10000000 is far above the default max_body_bytes of 64 * 1024 = 65536, so the first callback
  // answers 413 before any body byte is read.
  RawAnswer answer = Exchange(*connection, head);
  EXPECT_EQ(answer.status, 413);

  // A chunked body without an announced length is cut off at the limit too.
  auto chunked = Connect();
  std::string request = "POST /message.xml HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunk(40000, 'x');
  // Each chunk-size line is hex for the 40000-byte chunk; two make 80000 bytes, over 65536, so the
  // receiver sets too_large, drops the body and answers 413 when the last chunk is in.
  for (int i = 0; i < 2; ++i) request += "9c40\r\n" + chunk + "\r\n";
  request += "0\r\n\r\n";
  EXPECT_EQ(Exchange(*chunked, request).status, 413);
  EXPECT_TRUE(poster_.Posted().empty());
}

TEST_F(HttpReceiverTest, TricklingClientIsCutAtItsDeadline) {
  HttpReceiverSettings settings;
  settings.request_deadline_ms = 60000;
  StartReceiver(settings);
  auto slow = Connect();
  ASSERT_TRUE(slow);
  ASSERT_TRUE(slow->WriteAll("POST /message.xml HTTP/1.1\r\n", 1s).ok());
  // The connection must be registered first: a watch created after the advance would count its 60
  // s from the advanced time and the client would not be cut.
  ASSERT_TRUE(WaitForConnections(1));
  // The request is not complete when its minute is up on the receiver's clock.
  clock_.Advance(61s);
  // 61 s on the fake clock passes the 60 s deadline; the watchdog wakes at least every 250 ms,
  // shuts the socket down, and the exchange sees a close with no answer.
  RawAnswer answer = Exchange(*slow, "Host: x\r\n", 10s);
  EXPECT_EQ(answer.status, 0);

  // Others are still served.
  auto other = Connect();
  EXPECT_EQ(Exchange(*other, Post("/message.xml", Document(0), "EngineA", "Secret")).status, 200);
}

TEST_F(HttpReceiverTest, ConnectionsPerAddressAreCapped) {
  HttpReceiverSettings settings;
  settings.max_connections_per_address = 2;
  StartReceiver(settings);
  auto first = Connect();
  auto second = Connect();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->WriteAll("POST /mes", 1s).ok());
  ASSERT_TRUE(second->WriteAll("POST /mes", 1s).ok());
  auto third = Connect();  // accepted by the OS, then closed by the receiver
  ASSERT_TRUE(third);
  EXPECT_EQ(Exchange(*third, Post("/message.xml", Document(0), "EngineA", "Secret")).status, 0);
  first.reset();
  second.reset();
  // Once the others have gone a new connection is served again; the
  // receiver notices the closes asynchronously, so try until it has.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (status != 200 && std::chrono::steady_clock::now() < deadline) {
    auto again = Connect();
    status = Exchange(*again, Post("/message.xml", Document(0), "EngineA", "Secret")).status;
  }
  EXPECT_EQ(status, 200);
}

TEST_F(HttpReceiverTest, FailedLoginsAreThrottledUntilTheWindowEnds) {
  HttpReceiverSettings settings;
  settings.login_limits.max_failures = 3;
  StartReceiver(settings);
  auto connection = Connect();
  ASSERT_TRUE(connection);
  // Three wrong passwords from the same address reach max_failures 3; each is answered 401 and
  // recorded.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Exchange(*connection, Post("/message.xml", Document(0), "EngineA", "guess" + std::to_string(i))).status,
              401);
  }
  // Refused now even with the right password, on a new connection too.
  auto fresh = Connect();
  RawAnswer throttled = Exchange(*fresh, Post("/message.xml", Document(0), "EngineA", "Secret"));
  EXPECT_EQ(throttled.status, 429);
  // The fake clock has not moved, so 60000 ms of the default window remain and (60000 + 999) /
  // 1000 = 60 seconds.
  EXPECT_NE(throttled.head.find("Retry-After: 60"), std::string::npos) << throttled.head;
  EXPECT_TRUE(poster_.Posted().empty());

  clock_.Advance(60s);  // also ends the idle connections' request deadlines
  auto later = Connect();
  // Advancing exactly the window length makes now equal to its end, so BlockedForMs forgets the
  // address and the right password is served.
  EXPECT_EQ(Exchange(*later, Post("/message.xml", Document(0), "EngineA", "Secret")).status, 200);
  EXPECT_EQ(poster_.Posted().size(), 1u);
}

TEST_F(HttpReceiverTest, AnExceptionIsAnswered500WithoutItsText) {
  ThrowingPoster throwing;
  TTelvarHttpReceiver receiver(credentials_, throwing, clock_);
  HttpReceiverSettings settings;
  settings.port = 0;
  ASSERT_TRUE(receiver.Start(settings)) << receiver.LastError();
  std::string error;
  auto connection = platform::TcpConnection::Connect("127.0.0.1", receiver.Port(), 5s, &error);
  ASSERT_TRUE(connection) << error;
  RawAnswer answer = Exchange(*connection, Post("/message.xml", Document(0), "EngineA", "Secret"));
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "Internal server error!");
}

TEST_F(HttpReceiverTest, StartFailuresAreReported) {
  StartReceiver();
  TTelvarHttpReceiver second(credentials_, poster_, clock_);
  HttpReceiverSettings settings;
  // The port of the running receiver is taken, so Start fails and its error names the port.
  settings.port = receiver_.Port();
  EXPECT_FALSE(second.Start(settings));
  EXPECT_NE(second.LastError().find(std::to_string(receiver_.Port())), std::string::npos);

  testing::TempDir dir;
  std::ofstream(dir.path() / "not-a-cert.pem") << "garbage\n";
  settings.port = 0;
  settings.certificate_file = (dir.path() / "missing.pem").string();
  settings.key_file = (dir.path() / "not-a-cert.pem").string();
  // Both TLS files are set, so TLS is attempted; Start fails and the error names the missing
  // certificate file.
  EXPECT_FALSE(second.Start(settings));
  EXPECT_NE(second.LastError().find("missing.pem"), std::string::npos);
  // Both files now read, but the garbage text leaves Start failing and the receiver inactive.
  settings.certificate_file = settings.key_file;
  EXPECT_FALSE(second.Start(settings));
  EXPECT_FALSE(second.Active());
}

TEST(ReceiverSettingsTest, ReadsPortAndTlsFilesFromTheMachineHive) {
  testing::TempDir home;
  platform::IniFileHive hive(home.path() / "machine.ini");
  EXPECT_EQ(ReceiverSettingsFromHive(hive).port, 4321);
  ASSERT_TRUE(hive.Write(platform::kTelvarSection, "TCPPort", "99999"));
  EXPECT_EQ(ReceiverSettingsFromHive(hive).port, 4321);
  ASSERT_TRUE(hive.Write(platform::kTelvarSection, "TCPPort", "5000"));
  ASSERT_TRUE(hive.Write(platform::kTelvarSection, "HttpsCertificateFile", "/etc/telvar/cert.pem"));
  const HttpReceiverSettings settings = ReceiverSettingsFromHive(hive);
  EXPECT_EQ(settings.port, 5000);
  EXPECT_EQ(settings.certificate_file, "/etc/telvar/cert.pem");
  // Only the certificate is set; with key_file empty, Start would serve plain HTTP.
  EXPECT_TRUE(settings.key_file.empty());
}

}  // namespace
}  // namespace telvar
