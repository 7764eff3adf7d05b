/*
 * Tests TDriverExports<T>, the template that turns a driver class into C exports working on a
 * QxDrvHandle. Two drivers shape it: FullDriver has every optional member and records calls, with
 * switches that make each call fail or throw, while PlainDriver lacks the reply reads and the
 * last-error setter and sends in a one-argument form. Each test creates a handle with Initialize,
 * reaches the driver object behind it through From<T>, calls the static exports and ends with
 * Shutdown. The checks cover null handles, exceptions turned into results, text cut to buffer
 * sizes by Put, and where message fields land on the way out and in.
 */
#include "drivers/toolkit/driver_exports.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace telvar::driver_exports {
namespace {

// A driver with every optional member; `throw_what` makes each call throw.
struct FullDriver {
  // Keeps the text given to Initialize so a test can check that it arrived; the clock is ignored.
  FullDriver(std::string properties, const platform::Clock&) : properties(std::move(properties)) {}
  bool AddMonitor(int, std::string_view) { return Act(); }
  bool AddMonitorTag(int, int, std::string_view, std::string_view) { return Act(); }
  bool AddRecipient(int, std::string_view) { return Act(); }
  bool Start() { return Act(); }
  bool Stop() { return Act(); }
  bool ReadFirstMessage(TTelvarMessage& m, bool& present) { return Read(m, present); }
  bool ReadNextMessage(TTelvarMessage& m, bool& present) { return Read(m, present); }
  // Counts first-reply reads, so a test can tell whether ReadReply picked the first or the next
  // read from its flag.
  bool ReadFirstReply(TTelvarMessage& m, bool& present) {
    first_reply_reads++;
    return Read(m, present);
  }
  bool ReadNextReply(TTelvarMessage& m, bool& present) { return Read(m, present); }
  // Stores the recipient, the actuator value and the message separately, so a test can check how
  // the export split its arguments.
  bool SendMessage(int recipient, int actuator, const TTelvarMessage& m) {
    sent_to = recipient;
    sent_value = actuator;
    sent = m;
    return Act();
  }
  // PlainDriver has no such member; for a live handle its export reports 1 regardless.
  bool IsShutdownAllowed() const { return shutdown_allowed; }
  const std::string& LastError() const { return last_error; }
  // Where this exists, the exports hand an exception's text to it. PlainDriver lacks it, so its
  // own last_error stays.
  void SetLastError(std::string text) { last_error = std::move(text); }

  // Every call ends here. throw_int is checked first, so an int is thrown even when throw_what is
  // set. Otherwise a non-empty throw_what throws a runtime_error, and if neither is set, result is
  // returned.
  bool Act() {
    if (throw_int) throw 42;
    if (!throw_what.empty()) throw std::runtime_error(throw_what);
    return result;
  }
  // Hands out the pending message once. It is cleared before Act, so even a call that throws
  // consumes it.
  bool Read(TTelvarMessage& m, bool& present) {
    present = pending.has_value();
    if (present) m = *pending;
    pending.reset();
    return Act();
  }

  std::string properties;
  bool result = true;
  std::string throw_what;
  bool throw_int = false;
  bool shutdown_allowed = false;
  // The next message that any read returns; empty means there is nothing to read.
  std::optional<TTelvarMessage> pending;
  int first_reply_reads = 0;
  int sent_to = 0, sent_value = 0;
  TTelvarMessage sent{0.0};
  std::string last_error;
};

// A driver with none: no replies, no last-error setter, a one-argument send
// and an actuator member.
struct PlainDriver {
  // The properties text is dropped.
  PlainDriver(std::string, const platform::Clock&) {}
  bool AddMonitor(int, std::string_view) { return true; }
  bool AddMonitorTag(int, int, std::string_view, std::string_view) { return true; }
  bool AddRecipient(int, std::string_view) { return true; }
  // Always throws, so the exports must turn this into a failure without a SetLastError member to
  // call.
  bool Start() { throw std::runtime_error("no link"); }
  bool Stop() { return true; }
  // `!(present = false)` sets present to false and returns true: a successful read with nothing in
  // it.
  bool ReadFirstMessage(TTelvarMessage&, bool& present) { return !(present = false); }
  bool ReadNextMessage(TTelvarMessage&, bool& present) { return !(present = false); }
  // With a single argument, the recipient and actuator value must arrive inside the message, in
  // recipientid and actuatorvalue.
  bool SendMessage(const TTelvarMessage& m) {
    sent = m;
    return true;
  }
  // Each call appends one (recipient, value) pair.
  void InitActuator(int recipient, int value) { actuators.emplace_back(recipient, value); }
  const std::string& LastError() const { return last_error; }

  TTelvarMessage sent{0.0};
  std::vector<std::pair<int, int>> actuators;
  // Preset, so a test can see that a failing call leaves this text when the driver has no setter.
  std::string last_error = "own words";
};

using Full = TDriverExports<FullDriver>;
using Plain = TDriverExports<PlainDriver>;

// Put writes into `size` bytes, terminator included, and never splits a UTF-8 character. For
// "ab\xC3\xA9" in 4 there is room for 3 text bytes; the two-byte character would need bytes 3 and
// 4, so only "ab" stays. For the three-byte character in 3 and for "x" in 1, nothing fits beside
// the terminator.
TEST(DriverExports, PutCutsToTheBufferWithoutSplittingCharacters) {
  struct Case {
    std::string text;
    std::size_t size;
    std::string expected;
  } cases[] = {
      {"abc", 8, "abc"},
      {"abcdef", 4, "abc"},
      {"ab\xC3\xA9", 4, "ab"},          // "é" does not fit whole
      {"ab\xC3\xA9", 5, "ab\xC3\xA9"},
      {"\xE2\x82\xAC", 3, ""},          // a lone three-byte character
      {"x", 1, ""},
  };
  for (const Case& c : cases) {
    // One extra '#' past `size` works as a guard byte for the check below.
    std::string buffer(c.size + 1, '#');
    Put(buffer.data(), c.size, c.text);
    EXPECT_EQ(std::string(buffer.c_str()), c.expected) << c.text << " in " << c.size;
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
  }
  // A null buffer and a zero size must both be ignored without writing.
  Put(nullptr, 8, "ignored");
  char untouched = '#';
  Put(&untouched, 0, "ignored");
  EXPECT_EQ(untouched, '#');
}

// Each export checks the handle first. With a null handle most return 0, while Shutdown returns 1
// and GetLastErrorText fills in the not-initialized text.
TEST(DriverExports, NullHandleIsAFailureAndNamesItself) {
  double t = 5;
  char text[QXDRV_ERROR_SIZE] = "x";
  EXPECT_EQ(Full::AddMonitor(nullptr, 1, ""), 0);
  EXPECT_EQ(Full::Start(nullptr), 0);
  // Even with a null handle the time stamp is cleared to 0; the other outputs are null and must
  // not be touched.
  EXPECT_EQ(Full::ReadMessage(nullptr, true, nullptr, &t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
            0);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(Full::ReadReply(nullptr, true, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Plain::ReadReply(nullptr, true, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Full::SendReply(nullptr), 0);
  EXPECT_EQ(Plain::IsShutdownAllowed(nullptr), 0);
  EXPECT_EQ(Full::Shutdown(nullptr), 1);
  EXPECT_EQ(Full::GetLastErrorText(nullptr, text), 1);
  EXPECT_STREQ(text, QXDRV_NOT_INITIALIZED_TEXT);
}

TEST(DriverExports, ExceptionsBecomeFalseAndTheLastError) {
  QxDrvHandle handle = Full::Initialize("<driver/>");
  ASSERT_NE(handle, nullptr);
  // The test reaches into the driver object to set its switches and read what it recorded.
  auto& driver = *From<FullDriver>(handle);
  EXPECT_EQ(driver.properties, "<driver/>");

  driver.throw_what = "port gone";
  // The exception text is stored as it stands, with no prefix.
  EXPECT_EQ(Full::Start(handle), 0);
  EXPECT_EQ(driver.last_error, "port gone");
  // Arguments in order: recipient, actuator value, origin, time, sequence, type, category, status,
  // event text, recipient name, reviser. A send failure gets the prefix seen below.
  EXPECT_EQ(Full::SendMessage(handle, 1, 0, "", 0, 1, 1, 1, 1, "", "", ""), 0);
  char text[QXDRV_ERROR_SIZE];
  ASSERT_EQ(Full::GetLastErrorText(handle, text), 1);
  EXPECT_STREQ(text, "Failed to send message, exception: port gone");

  driver.throw_what.clear();
  driver.throw_int = true;  // not a std::exception: false, last error kept
  EXPECT_EQ(Full::Stop(handle), 0);
  EXPECT_STREQ(text, "Failed to send message, exception: port gone");
  // Stopping failed: the driver is freed anyway (the sanitizer would see a
  // leak), and the result says so.
  EXPECT_EQ(Full::Shutdown(handle), 0);

  // A null properties text still gives a handle, because PlainDriver ignores the text.
  handle = Plain::Initialize(nullptr);
  EXPECT_EQ(Plain::Start(handle), 0);  // no setter: the driver's own words stay
  ASSERT_EQ(Plain::GetLastErrorText(handle, text), 1);
  EXPECT_STREQ(text, "own words");
  // Stop succeeds here, so Shutdown reports 1.
  EXPECT_EQ(Plain::Shutdown(handle), 1);
}

TEST(DriverExports, ReadsHandOutWhatIsPresent) {
  QxDrvHandle handle = Full::Initialize("");
  auto& driver = *From<FullDriver>(handle);
  TTelvarMessage message(45000.5);
  message.origincode = "M1/T2";
  message.tagnumber = 9;
  message.type = 3;
  message.category = 4;
  message.status = 18;
  // The text needs QXDRV_TEXT_SIZE + 1 bytes with its terminator, but the buffer takes
  // QXDRV_TEXT_SIZE - 1 text bytes. The two-byte "é" is therefore dropped whole, leaving only the
  // 'a's.
  message.eventtext = std::string(QXDRV_TEXT_SIZE - 2, 'a') + "\xC3\xA9";
  message.recipientid = 6;
  message.sequencenumber = 77;
  driver.pending = message;

  char origin[QXDRV_ORIGIN_SIZE] = {};
  std::vector<char> text(QXDRV_TEXT_SIZE);
  double t = -1, u1 = -1, u2 = -1;
  int tag = 0, type = 0, category = 0, status = 0;
  EXPECT_EQ(Full::ReadMessage(handle, false, origin, &t, &tag, &type, &category, &status, text.data(), &u1, &u2), 1);
  EXPECT_STREQ(origin, "M1/T2");
  // The two further time outputs come back 0 for this message.
  EXPECT_EQ(std::vector<double>({t, u1, u2}), std::vector<double>({45000.5, 0, 0}));
  EXPECT_EQ(std::vector<int>({tag, type, category, status}), std::vector<int>({9, 3, 4, 18}));
  EXPECT_EQ(std::string(text.data()), std::string(QXDRV_TEXT_SIZE - 2, 'a'));  // "é" did not fit

  // Nothing pending: true, and no time stamp.
  EXPECT_EQ(Full::ReadMessage(handle, true, origin, &t, &tag, &type, &category, &status, text.data(), &u1, &u2), 1);
  EXPECT_EQ(t, 0);

  driver.pending = message;
  int recipient = 0, sequence = 0;
  char reviser[QXDRV_REVISER_SIZE] = "old";
  // The flag true goes to ReadFirstReply, so the counter becomes 1. The message has no reviser, so
  // the old "old" is overwritten with an empty text.
  EXPECT_EQ(Full::ReadReply(handle, true, &recipient, &t, &sequence, &status, reviser), 1);
  EXPECT_EQ(driver.first_reply_reads, 1);
  EXPECT_EQ(std::vector<int>({recipient, sequence, status}), std::vector<int>({6, 77, 18}));
  EXPECT_STREQ(reviser, "");
  // The flag false goes to ReadNextReply: the counter stays 1, and the pending message was already
  // consumed.
  EXPECT_EQ(Full::ReadReply(handle, false, &recipient, &t, &sequence, &status, reviser), 1);
  EXPECT_EQ(driver.first_reply_reads, 1);
  EXPECT_EQ(Full::Shutdown(handle), 1);
}

TEST(DriverExports, SendsAndActuatorsReachTheDriverInItsShape) {
  QxDrvHandle full = Full::Initialize("");
  EXPECT_EQ(Full::SendMessage(full, 4, 1, "Pump", 45000.25, 12, 3, 2, 16, "high", "Ann", "Bob"), 1);
  const FullDriver& f = *From<FullDriver>(full);
  EXPECT_EQ(std::vector<int>({f.sent_to, f.sent_value}), std::vector<int>({4, 1}));
  EXPECT_EQ(f.sent.eventtime, 45000.25);
  // FullDriver receives only the event time; msgtime stays at its construction value 0.
  EXPECT_EQ(f.sent.msgtime, 0);
  EXPECT_EQ(f.sent.originname + "|" + f.sent.eventtext + "|" + f.sent.recipient + "|" + f.sent.reviser,
            "Pump|high|Ann|Bob");
  EXPECT_EQ(std::vector<int>({f.sent.sequencenumber, f.sent.type, f.sent.category, f.sent.status}),
            std::vector<int>({12, 3, 2, 16}));
  Full::Shutdown(full);

  QxDrvHandle plain = Plain::Initialize("");
  // Null texts are accepted as empty. PlainDriver gets the recipient and actuator inside the
  // message, with all three times set to the given time.
  EXPECT_EQ(Plain::SendMessage(plain, 4, 1, nullptr, 45000.25, 12, 3, 2, 16, nullptr, nullptr, nullptr), 1);
  const PlainDriver& p = *From<PlainDriver>(plain);
  EXPECT_EQ(std::vector<int>({p.sent.recipientid, p.sent.actuatorvalue}), std::vector<int>({4, 1}));
  EXPECT_EQ(std::vector<double>({p.sent.msgtime, p.sent.eventtime, p.sent.revisetime}),
            std::vector<double>({45000.25, 45000.25, 45000.25}));
  EXPECT_EQ(Plain::InitActuator(plain, 4, 2), 1);
  EXPECT_EQ(p.actuators, (std::vector<std::pair<int, int>>{{4, 2}}));
  double t = 3;
  // A driver without reply reads succeeds with nothing present, and the time is cleared.
  EXPECT_EQ(Plain::ReadReply(plain, true, nullptr, &t, nullptr, nullptr, nullptr), 1);  // never any replies
  EXPECT_EQ(t, 0);
  // Without an IsShutdownAllowed member, the export reports that shutdown is allowed.
  EXPECT_EQ(Plain::IsShutdownAllowed(plain), 1);
  Plain::Shutdown(plain);
}

}  // namespace
}  // namespace telvar::driver_exports
