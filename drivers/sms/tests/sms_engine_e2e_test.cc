// The engine as a real process with QX_SMS on a simulated GSM modem behind a
// real pseudo-terminal: an SMS from a monitored phone raises an alarm, the
// engine sends it as an SMS to the recipient's phone, and the recipient's
// answering SMS "<reference> ACT" takes action on it.
#include <gtest/gtest.h>

#include <cstdio>

#include "drivers/sms/pdu.h"
#include "drivers/sms/sms_documents.h"
#include "drivers/toolkit/message_text.h"
#include "engine/tests/engine_instance.h"
#include "testing/modem/modem_simulator.h"

namespace telvar::sms {
namespace {

using testing::EngineInstance;

constexpr int kWantsAll = 0xF6;  // recipient flags: always, hints, every notification
constexpr int kLevelAll = 0xFF;  // level recipient flags: every type and notification

constexpr char kRecipientPhone[] = "+4917612345";
// "hellohello" from 27838890001, with a service centre field.
constexpr char kDeliverHello[] = "07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37";

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string hex;
  for (std::uint8_t b : bytes) {
    char buffer[3];
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    hex += buffer;
  }
  return hex;
}

// An SMS-DELIVER without service centre field from `phone` with a plain ASCII text.
std::string DeliverPdu(const std::string& phone, const std::string& text) {
  std::vector<std::uint8_t> septets(text.begin(), text.end());
  return "0004" + EncodeAddress(phone) + "0000" + "62211291000000" + Hex({static_cast<std::uint8_t>(text.size())}) +
         Hex(Pack7Bit(septets));
}

// The text of a submitted PDU to `phone` (relative validity period, 7-bit
// data); what follows the destination field is PID, DCS, VP, UDL and the data.
std::string SubmittedText(const std::string& pdu, const std::string& phone) {
  std::size_t at = pdu.find(EncodeAddress(phone));
  if (at == std::string::npos) return "";
  std::size_t data = at + EncodeAddress(phone).size() + 6;
  if (data + 2 > pdu.size()) return "";
  const std::size_t septets = std::stoul(pdu.substr(data, 2), nullptr, 16);
  std::vector<std::uint8_t> octets;
  for (std::size_t i = data + 2; i + 2 <= pdu.size(); i += 2) {
    octets.push_back(static_cast<std::uint8_t>(std::stoul(pdu.substr(i, 2), nullptr, 16)));
  }
  std::vector<std::uint8_t> codes = Unpack7Bit(octets, septets);
  return std::string(codes.begin(), codes.end());
}

TEST(SmsEngineEndToEnd, AnSmsAlarmIsSentToTheRecipientsPhoneAndItsReplyTakesAction) {
  testing::ModemSimulator modem(platform::SystemClock());
  testing::PtyModem line(modem);

  EngineInstance engine;
  testing::ConfigBuilder config = engine.NewConfig();
  config.Driver("D2", "QX_SMS");
  DriverProperties driver;
  driver.line.com = line.SlavePath();
  driver.interval = 0;  // every read polls the modem
  config.Document("D2", WriteDriverDocument(driver));

  config.Recipient("R1", "Duty phone", kWantsAll, false, "D2");
  RecipientProperties recipient;
  recipient.phone = kRecipientPhone;
  config.Document("R1", WriteRecipientDocument(recipient));

  std::string site = config.AddLevel("", {.name = "Site", .driver_id = "D2"});
  MonitorProperties monitor;
  monitor.phone = "27838890001";
  config.Document(site, WriteMonitorDocument(monitor));
  std::string gate = config.AddLevel(site, {.name = "Gate", .code = "GATE", .retries = 0});
  MonitorTagProperties tag;
  tag.filter.SetText("hello");
  testing::AddLevelTag(config, gate, "Greeting", WriteTagDocument(tag));
  config.AddLevelRecipient(gate, "R1", 1, kLevelAll);
  engine.StoreConfig(config);
  ASSERT_TRUE(engine.Start());

  modem.Store(kDeliverHello);
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return !modem.Submitted().empty(); }));
  const std::string sent = SubmittedText(modem.Submitted().front(), kRecipientPhone);
  EXPECT_NE(sent.find("hellohello, Site/Gate"), std::string::npos) << modem.Submitted().front() << " " << sent;

  int number = 0;
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    for (const TTelvarMessage& record : engine.FetchAll()) {
      if (record.eventtext == "hellohello") number = record.sequencenumber;
    }
    return number > 0;
  }));
  const std::string reference = std::to_string(MessageReference(number));
  EXPECT_NE(sent.find(reference + " "), std::string::npos) << sent << " / " << reference;

  // The same words from a phone that is no recipient take no action.
  modem.Store(DeliverPdu("+4917699999", reference + " ACT"));
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return modem.StoredIndexes().empty(); }));
  EXPECT_NE(testing::QueriedStatus(engine, number), kKindActionTaken);

  modem.Store(DeliverPdu(kRecipientPhone, reference + " ACT"));
  EXPECT_TRUE(EngineInstance::WaitFor([&] { return testing::QueriedStatus(engine, number) == kKindActionTaken; }))
      << testing::QueriedStatus(engine, number).value_or(-1);
  EXPECT_EQ(engine.Stop(), 0);
}

}  // namespace
}  // namespace telvar::sms
