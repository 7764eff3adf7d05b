// Property documents, addresses and the client's time-outs of the native driver.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/config/secret.h"
#include "drivers/native/native_driver.h"
#include "platform/tcp_stream.h"

namespace telvar {
namespace {

using namespace std::chrono_literals;

// A document counts only when it has an XML declaration and a driver attribute of qx_telvar, in
// any case. Otherwise every field keeps its default: empty host, user and password, and port 4321.
// A port that is not a number falls back to 4321 but keeps the host that was read.
TEST(NativePropertiesTest, ReadsOnlyItsOwnDocuments) {
  struct Case {
    const char* name;
    std::string text;
    std::string host;
    int port;
    std::string user, psw;
  };
  const std::vector<Case> cases = {
      {"own document", R"(<?xml version="1.0"?><properties driver="qx_telvar" host="b.example" port="5000" user="A" psw="pw"/>)",
       "b.example", 5000, "A", "pw"},
      {"identity case ignored", R"(<?xml version="1.0"?><properties driver="QX_TELVAR" host="h" port="1" user="u" psw="p"/>)",
       "h", 1, "u", "p"},
      {"no declaration", R"(<properties driver="qx_telvar" host="h" port="1" user="u" psw="p"/>)", "", 4321, "", ""},
      {"other driver", R"(<?xml version="1.0"?><properties driver="qx_sms" host="h" port="1"/>)", "", 4321, "", ""},
      {"port not a number", R"(<?xml version="1.0"?><properties driver="qx_telvar" host="h" port="x1"/>)", "h", 4321,
       "", ""},
      {"not well-formed", R"(<?xml version="1.0"?><properties driver="qx_telvar" host="h")", "", 4321, "", ""},
      {"empty", "", "", 4321, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TNativeChannelProperties p = ReadNativeProperties(c.text);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.user, c.user);
    EXPECT_EQ(p.psw, c.psw);
  }
}

// The writer emits one line ending in a newline, with the attributes in a fixed order.
TEST(NativePropertiesTest, WritesOneLineThatReadsBackByteForByte) {
  EXPECT_EQ(WriteNativeProperties({"engine-b.example", 4321, "EngineA", "pw"}),
            "<?xml version=\"1.0\"?><properties driver=\"qx_telvar\" host=\"engine-b.example\" port=\"4321\" "
            "user=\"EngineA\" psw=\"pw\"/>\n");
  // Quotes and markup in any field must not break the document.
  const TNativeChannelProperties odd{"https://b\"<x>", 65535, "A&B \"quoted\"", std::string("p\xE9<>&'\"\x01", 8)};
  // Writing and then reading must give back every field exactly. This includes the password's
  // non-ASCII byte and control byte; the explicit length of 8 keeps all its bytes in the string.
  const TNativeChannelProperties back = ReadNativeProperties(WriteNativeProperties(odd));
  EXPECT_EQ(back.host, odd.host);
  EXPECT_EQ(back.port, odd.port);
  EXPECT_EQ(back.user, odd.user);
  EXPECT_EQ(back.psw, odd.psw);
}

// Sealing replaces the password in the properties, so the written document no longer holds it in
// the clear. A driver built with the same key opens it again in AddRecipient.
TEST(NativePropertiesTest, APasswordKeptSealedOpensOnlyWithTheMachinesKey) {
  const std::string key = NewSecretKey(), other_key = NewSecretKey();
  ASSERT_FALSE(key.empty());
  TNativeChannelProperties stored{"b.example", 4321, "EngineA", "alarm-pw"};
  ASSERT_TRUE(SealNativePassword(stored, key));
  const std::string document = WriteNativeProperties(stored);
  EXPECT_EQ(document.find("alarm-pw"), std::string::npos) << "stored in the clear";

  TNativeDriver driver({}, key);
  ASSERT_TRUE(driver.AddRecipient(4, document));
  EXPECT_EQ(driver.FindRecipient(4)->psw, "alarm-pw");
  TNativeDriver wrong({}, other_key);
  // With another key the channel is rejected. The error names ConfigSecretKey but never the
  // password.
  EXPECT_FALSE(wrong.AddRecipient(4, document));
  EXPECT_NE(wrong.LastError().find("ConfigSecretKey"), std::string::npos);
  EXPECT_EQ(wrong.LastError().find("alarm-pw"), std::string::npos);
  // A password in the clear (an older document) is used as it is.
  ASSERT_TRUE(wrong.AddMonitor(7, WriteNativeProperties({"a.example", 4321, "EngineB", "reply-pw"})));
  EXPECT_EQ(wrong.FindMonitor(7)->psw, "reply-pw");
  // Sealing with an empty key fails and leaves the password as it was.
  TNativeChannelProperties no_key{"b.example", 4321, "EngineA", "pw"};
  EXPECT_FALSE(SealNativePassword(no_key, ""));
  EXPECT_EQ(no_key.psw, "pw");
}

// The URL takes its scheme from the host (http when none is given, and HTTPS is lowered to https).
// The trailing slash is dropped, and the URL ends with the given port and /message.xml.
TEST(NativePropertiesTest, MessageUrlFollowsTheHostsScheme) {
  EXPECT_EQ(MessageUrl({"engine-b", 4321, "", ""}), "http://engine-b:4321/message.xml");
  EXPECT_EQ(MessageUrl({"HTTPS://engine-b/", 443, "", ""}), "https://engine-b:443/message.xml");
  EXPECT_EQ(MessageUrl({"http://10.0.0.2", 80, "", ""}), "http://10.0.0.2:80/message.xml");
}

// The post must fail with a time-out error long before 20 s, and the password must not appear in
// the error. Matching "imed out" accepts both "Timed out" and "timed out".
TEST(NativePostTest, SilentPeerIsGivenUpAtTheExchangeTimeout) {
  std::string error;
  auto listener = platform::TcpListener::Listen("127.0.0.1", 0, &error);
  ASSERT_TRUE(listener) << error;
  // The OS accepts the connection; nobody ever answers.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(PostMessageDocument({"127.0.0.1", listener->Port(), "u", "secret-password"}, "<?xml?>", error,
                                   PostOptions{1000, 300, ""}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_NE(error.find("imed out"), std::string::npos) << error;
  EXPECT_EQ(error.find("secret-password"), std::string::npos);
}

// The listener is destroyed at the end of the block, so nothing listens on its port when the post
// runs, and the failure must carry a reason.
TEST(NativePostTest, RefusedConnectionIsReported) {
  std::string error;
  int port = 0;
  {
    auto listener = platform::TcpListener::Listen("127.0.0.1", 0, &error);
    ASSERT_TRUE(listener) << error;
    port = listener->Port();
  }
  EXPECT_FALSE(PostMessageDocument({"127.0.0.1", port, "u", "p"}, "<?xml?>", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace telvar
