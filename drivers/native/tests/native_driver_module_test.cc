// QX_TELVAR.so loaded through the engine's binder, sending to the engine's
// own HTTP receiver on 127.0.0.1: what arrives, and what a send reports.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/driver_binder.h"
#include "drivers/native/native_driver.h"
#include "engine/http/http_receiver.h"
#include "platform/hive.h"
#include "testing/child_process.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace telvar {
namespace {

// Stands in for the engine's poster that B's receiver hands each accepted record to. Post always
// accepts and keeps a copy under the mutex. Take returns everything posted since the last Take and
// empties the list, so each check sees only what its own send produced.
class RecordingPoster final : public MessagePoster {
 public:
  bool Post(TTelvarMessage& record) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(record);
    return true;
  }
  std::vector<TTelvarMessage> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(posted_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<TTelvarMessage> posted_;
};

// Engine B's receiver, and engine A's driver with B as recipient 4 and as
// monitors 7 and 12.
class NativeModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // At B, A is monitor L3 (A sends alarms) and recipient 9 (A answers).
    credentials_.Assign({{0, "L3", "EngineA", "alarm-pw"}, {9, "", "EngineA", "reply-pw"}});
    HttpReceiverSettings settings;
    // Port 0 lets the OS pick a free port, which is read back with Port() once Start has
    // succeeded.
    settings.port = 0;
    ASSERT_TRUE(receiver_.Start(settings)) << receiver_.LastError();
    ASSERT_TRUE(driver_.Loaded()) << driver_.LastError();
    ASSERT_TRUE(driver_.Initialize(""));
    const int port = receiver_.Port();
    ASSERT_TRUE(driver_.AddRecipient(4, WriteNativeProperties({"127.0.0.1", port, "EngineA", "alarm-pw"})));
    ASSERT_TRUE(driver_.AddRecipient(6, WriteNativeProperties({"127.0.0.1", port, "EngineA", "wrong"})));
    ASSERT_TRUE(driver_.AddMonitor(7, WriteNativeProperties({"127.0.0.1", port, "EngineA", "reply-pw"})));
    ASSERT_TRUE(driver_.AddMonitor(12, WriteNativeProperties({"http://127.0.0.1", port, "enginea", "reply-pw"})));
    ASSERT_TRUE(driver_.Start());
  }

  // The event text holds quotes, angle brackets and an ampersand, so it only arrives unchanged if
  // the document is escaped on the way. Sequence number 42 is the value later expected as the tag
  // number at B.
  TTelvarMessage Alarm(int recipient) {
    TTelvarMessage record(EncodeDate(2026, 5, 4) + 0.5);
    record.recipientid = recipient;
    record.sequencenumber = 42;
    record.originname = "plant/pump 3";
    record.eventtext = "Pressure \"low\" <5 bar> & falling";
    record.recipient = "Engine B";
    record.type = kTypeWarning;
    return record;
  }
  // The origin code picks the monitor the reply goes to. Tag 17 is expected back as the sequence
  // number at B.
  TTelvarMessage Reply(std::string origin) {
    TTelvarMessage record(EncodeDate(2026, 5, 4));
    record.origincode = std::move(origin);
    record.tagnumber = 17;
    record.status = kStatusReply + kKindActionTaken;
    record.reviser = "operator at B";
    return record;
  }

  TChannelCredentials credentials_;
  RecordingPoster poster_;
  testing::FakeClock clock_;
  // Members are built in declaration order, so the credentials, poster and clock this receiver
  // takes already exist when it is constructed.
  TTelvarHttpReceiver receiver_{credentials_, poster_, clock_};
  TQXDRVDLL driver_{QX_TELVAR_MODULE};
};

// Checks the module's exported calls that need no peer: version 3, its description, and reads that
// succeed but report nothing present.
TEST_F(NativeModuleTest, ExportTable) {
  EXPECT_EQ(driver_.GetVersion(), 3);
  std::string description;
  ASSERT_TRUE(driver_.GetDescription(description));
  EXPECT_EQ(description, "Native Telvar Driver, for inter Telvar TCP/IP communication");
  EXPECT_TRUE(driver_.AddMonitorTag(7, 1, "", "L1/T1"));
  TTelvarMessage read;
  bool present = true;
  EXPECT_TRUE(driver_.ReadFirstMessage(read, present));
  EXPECT_FALSE(present);
  EXPECT_TRUE(driver_.ReadNextReply(read, present));
  EXPECT_FALSE(present);
  EXPECT_TRUE(driver_.IsShutdownAllowed());

  // A second binder on the same module that is never initialised must refuse a send.
  TQXDRVDLL uninitialised(QX_TELVAR_MODULE);
  ASSERT_TRUE(uninitialised.Loaded());
  EXPECT_FALSE(uninitialised.SendMessage(Alarm(4)));  // no handle: 0
}

TEST_F(NativeModuleTest, MessageLandsUnderTheSendersMonitor) {
  ASSERT_TRUE(driver_.SendMessage(Alarm(4))) << driver_.LastErrorText();
  const auto posted = poster_.Take();
  ASSERT_EQ(posted.size(), 1u);
  // B files the record under the monitor code its credentials give A's login (L3), joined to the
  // sender's origin name.
  EXPECT_EQ(posted[0].origincode, "L3/plant/pump 3");
  EXPECT_EQ(posted[0].eventtext, "Pressure \"low\" <5 bar> & falling");
  // The sender's sequence number travels as the tag number, for the reply.
  EXPECT_EQ(posted[0].tagnumber, 42);
  // The sender's sequence number does not arrive as the sequence number; the field comes in as -1.
  EXPECT_EQ(posted[0].sequencenumber, -1);
  EXPECT_EQ(posted[0].type, kTypeWarning);
  EXPECT_DOUBLE_EQ(posted[0].eventtime, EncodeDate(2026, 5, 4) + 0.5);

  // A recipient that was never added: success, nothing sent.
  EXPECT_TRUE(driver_.SendMessage(Alarm(5)));
  EXPECT_TRUE(poster_.Take().empty());
}

// A reply is posted only when the origin code starts with L and the number of a monitor that was
// added (7 or 12). LM codes, a bare L, and L5 (no monitor 5) all report success but send nothing.
TEST_F(NativeModuleTest, RepliesGoToTheMonitorOfTheOriginCode) {
  struct Case {
    std::string origin;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"L7/plant/pump", true}, {"L12", true}, {"LM/CommunicationMonitor/x", false},
      {"LM", false},           {"L", false},  {"L5/other", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_TRUE(driver_.SendReply(Reply(c.origin))) << driver_.LastErrorText();
    const auto posted = poster_.Take();
    ASSERT_EQ(posted.size(), c.sent ? 1u : 0u);
    if (!c.sent) continue;
    // B's credentials map the reply password to row 9, so the reply arrives under recipient 9.
    EXPECT_EQ(posted[0].recipientid, 9);
    EXPECT_EQ(posted[0].status, kStatusReply + kKindActionTaken);
    EXPECT_EQ(posted[0].sequencenumber, 17);  // the tag is the answered message's number here
    EXPECT_EQ(posted[0].origincode, c.origin);
    EXPECT_EQ(posted[0].reviser, "operator at B");
  }
}

// Recipient 6's wrong password gets a 401. The error text must name that status without echoing
// the password.
TEST_F(NativeModuleTest, FailuresAreReportedWithTheirReason) {
  EXPECT_FALSE(driver_.SendMessage(Alarm(6)));
  const std::string unauthorised = driver_.LastErrorText();
  EXPECT_NE(unauthorised.find("401"), std::string::npos) << unauthorised;
  EXPECT_EQ(unauthorised.find("wrong"), std::string::npos);

  // With the receiver stopped, the send fails at the connection. Its reason must differ from the
  // 401 text, and nothing may reach the poster.
  receiver_.Stop();
  EXPECT_FALSE(driver_.SendMessage(Alarm(4)));
  EXPECT_FALSE(driver_.LastErrorText().empty());
  EXPECT_NE(driver_.LastErrorText(), unauthorised);
  EXPECT_TRUE(poster_.Take().empty());
}

}  // namespace
}  // namespace telvar

namespace telvar {
namespace {

// A receiver that speaks HTTPS with a fresh self-signed certificate for
// "localhost", and a driver whose installation trusts that certificate.
TEST(NativeModuleTlsTest, HttpsHostIsReachedOverVerifiedTls) {
  testing::TempDir home;
  const auto cert = home.path() / "cert.pem";
  const auto key = home.path() / "key.pem";
  testing::ChildProcess openssl("/usr/bin/openssl",
                                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                 "-nodes", "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj",
                                 "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
  ASSERT_EQ(openssl.WaitForExit(std::chrono::seconds(60)), 0);

  TChannelCredentials credentials;
  credentials.Assign({{0, "L3", "EngineA", "alarm-pw"}});
  RecordingPoster poster;
  testing::FakeClock clock;
  TTelvarHttpReceiver receiver(credentials, poster, clock);
  HttpReceiverSettings settings;
  settings.port = 0;
  settings.certificate_file = cert.string();
  settings.key_file = key.string();
  ASSERT_TRUE(receiver.Start(settings)) << receiver.LastError();
  const int port = receiver.Port();

  TTelvarMessage alarm(EncodeDate(2026, 5, 4));
  alarm.sequencenumber = 8;
  alarm.originname = "tls/check";

  // Without the site's authority the certificate is refused.
  {
    TQXDRVDLL driver(QX_TELVAR_MODULE);
    ::setenv("TELVAR_HOME", home.path().c_str(), 1);
    ASSERT_TRUE(driver.Initialize(""));
    ASSERT_TRUE(driver.AddRecipient(4, WriteNativeProperties({"https://localhost", port, "EngineA", "alarm-pw"})));
    alarm.recipientid = 4;
    EXPECT_FALSE(driver.SendMessage(alarm));
    EXPECT_FALSE(driver.LastErrorText().empty());
  }
  platform::IniFileHive hive(home.path() / "machine.ini");
  ASSERT_TRUE(hive.Write(platform::kTelvarSection, "HttpsCaFile", cert.string()));
  TQXDRVDLL driver(QX_TELVAR_MODULE);
  ASSERT_TRUE(driver.Initialize(""));
  ::unsetenv("TELVAR_HOME");
  ASSERT_TRUE(driver.AddRecipient(4, WriteNativeProperties({"https://localhost", port, "EngineA", "alarm-pw"})));
  ASSERT_TRUE(driver.AddRecipient(5, WriteNativeProperties({"localhost", port, "EngineA", "alarm-pw"})));
  alarm.recipientid = 4;
  EXPECT_TRUE(driver.SendMessage(alarm)) << driver.LastErrorText();
  ASSERT_EQ(poster.Take().size(), 1u);
  // Plain HTTP to a TLS receiver gets nowhere.
  alarm.recipientid = 5;
  EXPECT_FALSE(driver.SendMessage(alarm));
  EXPECT_TRUE(poster.Take().empty());
}

}  // namespace
}  // namespace telvar
