// Two engines as real processes, each with its own home, database and HTTP
// receiver, linked by the native driver: engine A has engine B as a
// recipient, engine B has engine A as a monitor that takes replies back.
// Also B's receiver as any client on 127.0.0.1 sees it.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "drivers/native/native_driver.h"
#include "engine/tests/engine_instance.h"

namespace telvar::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kWantsAll = 0xF6;  // recipient flags: always, hints, every notification
constexpr int kLevelAll = 0xFF;  // level recipient flags: every type and notification
constexpr int kRepliesBack = 0x01;

// A's login at B (B's monitor for A checks it) and B's login at A (A's
// recipient for B checks it).
constexpr const char* kUserAtB = "EngineA";
constexpr const char* kPasswordAtB = "a-Secret:1";
constexpr const char* kUserAtA = "EngineB";
constexpr const char* kPasswordAtA = "b-Secret:2";

std::string Channel(int port, const std::string& user, const std::string& password) {
  return WriteNativeProperties({.host = "127.0.0.1", .port = port, .user = user, .psw = password});
}

// A: monitor L1 "Plant" on the fake driver, level "Pumps" (code PUMPS) whose
// only recipient is engine B (recipient R1 on the native driver D2).
ConfigBuilder EngineAConfig(const EngineInstance& a, int port_of_b) {
  ConfigBuilder config = a.NewConfig();
  config.Set("TelvarDispatcherName", "EngineA");
  config.Driver("D2", "QX_TELVAR");
  config.Recipient("R1", kUserAtA, kWantsAll, false, "D2");
  config.Set("R1.Psw", kPasswordAtA);
  config.Document("R1", Channel(port_of_b, kUserAtB, kPasswordAtB));
  std::string plant = config.AddLevel("", {.name = "Plant", .driver_id = "D1"});
  std::string pumps = config.AddLevel(plant, {.name = "Pumps", .code = "PUMPS", .response_time = 300});
  config.AddLevelRecipient(pumps, "R1", 1, kLevelAll);
  return config;
}

// B: monitor L1 for engine A on the native driver D2, replies sent back to
// A; its recipient is the operator R1 on the fake driver.
ConfigBuilder EngineBConfig(const EngineInstance& b, int port_of_a) {
  ConfigBuilder config = b.NewConfig();
  config.Set("TelvarDispatcherName", "EngineB");
  config.Driver("D2", "QX_TELVAR");
  config.Recipient("R1", "Operator", kWantsAll);
  std::string monitor =
      config.AddLevel("", {.name = kUserAtB, .response_time = 300, .flags = kRepliesBack, .driver_id = "D2"});
  config.Set(monitor + ".Psw", kPasswordAtB);
  config.Document(monitor, Channel(port_of_a, kUserAtA, kPasswordAtA));
  config.AddLevelRecipient(monitor, "R1", 1, kLevelAll);
  return config;
}

TTelvarMessage Alarm(const std::string& origin, const std::string& text) {
  TTelvarMessage record(45000.0);
  record.type = kTypeError;
  record.origincode = origin;
  record.tagnumber = -1;
  record.eventtext = text;
  return record;
}

std::vector<FakeSend> SentTo(EngineInstance& engine, int recipient) {
  std::vector<FakeSend> sends;
  for (FakeSend& send : engine.fake().Sent()) {
    if (!send.is_reply && send.recipient_number == recipient) sends.push_back(std::move(send));
  }
  return sends;
}

std::optional<TTelvarMessage> Query(EngineInstance& engine, int sequence_number) {
  TTelvarMessage query;
  query.pipeaction = kPipeQuery;
  query.sequencenumber = sequence_number;
  auto answer = engine.Request(query, 1s);
  if (!answer || answer->pipeaction != kPipeQueryAnswer) return std::nullopt;
  return answer;
}

bool HasHistory(EngineInstance& engine, int sequence_number, int recipient, int status) {
  auto rows = engine.History(sequence_number);
  return std::any_of(rows.begin(), rows.end(),
                     [&](const TTelvarMessage& r) { return r.recipientid == recipient && r.status == status; });
}

// The history of a message, for failure messages.
std::string Rows(EngineInstance& engine, int sequence_number) {
  std::string text;
  for (const TTelvarMessage& row : engine.History(sequence_number)) {
    text += "[" + std::to_string(row.recipientid) + " " + std::to_string(row.status) + " " + row.reviser + "]";
  }
  return text;
}

TEST(TwoEngines, AnAlarmTravelsToTheOtherEngineAndItsAnswerComesBackAndClosesItOnBothSides) {
  EngineInstance a;
  EngineInstance b;
  a.StoreConfig(EngineAConfig(a, b.http_port()));
  b.StoreConfig(EngineBConfig(b, a.http_port()));
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());

  auto posted = a.Post(Alarm("L1/PUMPS", "Pump 3 overheated"));
  ASSERT_TRUE(posted.has_value());
  ASSERT_EQ(posted->pipeaction, kPipeAccepted);
  const int number_at_a = posted->sequencenumber;

  // B takes it in under its monitor for A and dispatches it to its operator.
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return !SentTo(b, 1).empty(); }));
  const FakeSend arrived = SentTo(b, 1).front();
  EXPECT_EQ(arrived.record.eventtext, "Pump 3 overheated");
  EXPECT_EQ(OriginHead(arrived.record.originname), kUserAtB);
  const int number_at_b = arrived.record.sequencenumber;
  auto at_b = Query(b, number_at_b);
  ASSERT_TRUE(at_b.has_value());
  EXPECT_TRUE(EqualsNoCase(at_b->origincode, "L1/Plant/Pumps")) << at_b->origincode;
  // A recorded the send to B.
  ASSERT_TRUE(EngineInstance::WaitFor(
      [&] { return HasHistory(a, number_at_a, 1, kStatusDispatchedNotification); }));

  // B's operator solves it: B sends the reply back to A, which applies it as
  // the answer of its recipient B (named by B's recipient and operator) and
  // closes the alarm.
  b.fake().QueueReply(1, number_at_b, kStatusReply + kKindSolved, "mobile");
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    auto rows = a.History(number_at_a);
    return std::any_of(rows.begin(), rows.end(), [](const TTelvarMessage& r) {
      return r.status == kStatusReply + kKindSolved && r.reviser == std::string(kUserAtA) + "/Operator/mobile";
    });
  })) << "A: " << Rows(a, number_at_a) << "\nB: " << Rows(b, number_at_b);
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return !Query(a, number_at_a).has_value(); }));

  // A's notification that it is solved reaches B, which closes its copy and
  // tells its operator.
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    auto sends = SentTo(b, 1);
    return std::any_of(sends.begin(), sends.end(), [&](const FakeSend& s) {
      return s.record.sequencenumber == number_at_b && s.record.status == kStatusNotification + kKindSolved;
    });
  }));
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return !Query(b, number_at_b).has_value(); }));
  // The delivery is recorded with the next write of B's store.
  EXPECT_TRUE(EngineInstance::WaitFor([&] { return HasHistory(b, number_at_b, 1, kStatusNotification + kKindSolved); }))
      << Rows(b, number_at_b);
  EXPECT_EQ(b.Stop(), 0);
  EXPECT_EQ(a.Stop(), 0);
}

// libcurl as an ordinary client of B's receiver.
struct Exchange {
  std::string method = "POST";
  std::string path = "/message.xml";
  std::string body{};
  std::string user = kUserAtB;
  std::string password = kPasswordAtB;
};

std::size_t DropBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

long StatusOf(int port, const Exchange& exchange) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return -1;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + exchange.path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(curl, CURLOPT_USERNAME, exchange.user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, exchange.password.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DropBody);
  if (exchange.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, exchange.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(exchange.body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  }
  long status = -1;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

std::string MessageDocument(const std::string& text, int status = kStatusNew) {
  TTelvarMessage record(45000.0);
  record.type = kTypeError;
  record.status = status;
  record.sequencenumber = 7;
  record.tagnumber = 7;
  record.originname = "Plant/Pumps";
  record.eventtext = text;
  return ToXmlDocument(record);
}

TEST(TwoEngines, TheReceiverTakesOnlyMessageDocumentsFromAKnownLogin) {
  EngineInstance b;
  b.StoreConfig(EngineBConfig(b, FreeTcpPort()));
  ASSERT_TRUE(b.Start());

  const std::string refused = MessageDocument("refused");
  struct Case {
    const char* what;
    Exchange exchange;
    long status;
  } cases[] = {
      {"wrong password", {.body = refused, .password = "a-secret:1"}, 401},
      {"unknown user", {.body = refused, .user = "Mallory"}, 401},
      {"no login", {.body = refused, .user = "", .password = ""}, 401},
      {"a reply on a monitor's login", {.body = MessageDocument("refused", kStatusReply + kKindSolved)}, 401},
      {"GET", {.method = "GET"}, 404},
      {"GET with a document", {.method = "GET", .body = refused}, 404},
      {"wrong path", {.path = "/messages/other.txt", .body = refused}, 404},
      {"no message document", {.body = "sequencenumber=7&status=0&eventtext=refused"}, 404},
      {"a document of something else", {.body = "<?xml version=\"1.0\"?><other><message/></other>"}, 404},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusOf(b.http_port(), c.exchange), c.status) << c.what;

  // The right login with a message document is taken in, and nothing that
  // was refused got into the dispatch list.
  ASSERT_EQ(StatusOf(b.http_port(), {.body = MessageDocument("accepted")}), 200);
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    auto sends = SentTo(b, 1);
    return std::any_of(sends.begin(), sends.end(), [](const FakeSend& s) { return s.record.eventtext == "accepted"; });
  }));
  for (const FakeSend& send : b.fake().Sent()) EXPECT_NE(send.record.eventtext, "refused");
  EXPECT_EQ(b.Stop(), 0);
}

}  // namespace
}  // namespace telvar::testing
