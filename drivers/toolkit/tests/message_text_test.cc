#include "drivers/toolkit/message_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace telvar {
namespace {

TEST(MessageReference, AppendsTheCheckDigitAndTakesItOffAgain) {
  struct Case {
    int sequencenumber;
    std::int64_t reference;
  } cases[] = {{123, 1236}, {5, 55}, {19, 190}, {9999, 99996}, {0, 0}, {-12, -123}, {2147483647, 21474836476}};
  for (const Case& c : cases) {
    EXPECT_EQ(MessageReference(c.sequencenumber), c.reference) << c.sequencenumber;
    if (c.sequencenumber != 0) {
      EXPECT_EQ(SequenceNumberFromReference(c.reference), c.sequencenumber);
    }
  }
  // A wrong check digit, a single digit, or a head beyond int is no reference.
  for (std::int64_t bad : {191LL, 1235LL, 5LL, 0LL, -5LL, 21474836488LL}) {
    EXPECT_EQ(SequenceNumberFromReference(bad), -1) << bad;
  }
}

TEST(MessageSentence, SaysWhatHappenedAndWhere) {
  TTelvarMessage message(0.0);
  message.sequencenumber = 123;
  message.category = kCategorySupport;
  message.type = kTypeError;
  message.eventtext = "Pump failed";
  message.originname = "Plant A/Pumps/P3";
  message.reviser = "";

  message.status = kStatusNew;
  EXPECT_EQ(MessageSentence(message, false), "1236 SUPPORT ERROR, Pump failed, Plant A/Pumps/P3");
  EXPECT_EQ(MessageSentence(message, true), "Pump failed");

  message.status = kStatusNotification + kKindSolved;
  message.reviser = "Bob";
  EXPECT_EQ(MessageSentence(message, false), "1236 Bob has resolved the alarm, Pump failed, Plant A/Pumps/P3");

  // Without a reviser, the monitor (head of the origin) is the acting party.
  message.reviser = "";
  message.originname = "";
  message.status = kStatusNotification + kKindRejected;
  message.originname = "Plant A/Pumps";
  EXPECT_EQ(MessageSentence(message, true), "Plant A has rejected the alarm (could not take action), Pump failed");
  message.status = kStatusNotification + kKindActionTaken;
  message.originname = "";
  EXPECT_EQ(MessageSentence(message, false), "1236  is taking action, Pump failed");

  // Control bytes and long texts: one line of at most 255 characters.
  message.status = kStatusNew;
  message.category = 9;
  message.type = kTypeHint;
  message.eventtext = "line one\r\nline two" + std::string(300, 'x');
  std::string sentence = MessageSentence(message, false);
  EXPECT_EQ(sentence.rfind("1236  HINT, line one line two", 0), 0u) << sentence;
  EXPECT_EQ(sentence.size(), 255u);
}

TEST(CategoryAndTypeWords, NamesKnownCodesOnly) {
  EXPECT_EQ(CategoryAndTypeWords(2, 1), "SUPPORT ERROR");
  EXPECT_EQ(CategoryAndTypeWords(3, 2), "R&D WARNING");
  EXPECT_EQ(CategoryAndTypeWords(4, 3), "MANAGER HINT");
  EXPECT_EQ(CategoryAndTypeWords(1, 4), "OPERATOR");
  EXPECT_EQ(CategoryAndTypeWords(0, 1), " ERROR");
}

TEST(ParseReply, FindsTheReferenceBeforeAKeyword) {
  struct Case {
    const char* reply;
    int sequencenumber;  // -1: no reply
    int status;
  } cases[] = {
      {"1236 ACT", 123, 33},
      {"1236 sol", 123, 34},
      {"  1236 rej", 123, 36},
      {"1236ACTION", 123, 33},
      {"xx 1236 ACT", 123, 33},
      {"1235 ACT", -1, 0},               // bad check digit
      {"ACT 1236", -1, 0},               // a keyword in the first two characters is not seen
      {"AC", -1, 0},
      {"", -1, 0},
      {"11 ACT", 1, 33},                 // sequence numbers start at 1
      {"00 ACT", -1, 0},
      {"1236 SOL 1236 ACT", 123, 33},    // ACT is tried before SOL
      {"55 REJ 1236 SOL", 5, 36},        // REJ is tried before SOL
      {"1235 ACT 1236 ACT", 123, 33},    // a later occurrence of the same keyword
      {"abc ACT 1236 SOL", 123, 34},     // no number before ACT: the next keyword
      {"99999999999999999999 ACT", -1, 0},
      {"x1236 ACT", 123, 33},            // the trailing run of digits counts
  };
  for (const Case& c : cases) {
    TTelvarMessage message(0.0);
    message.sequencenumber = 77;
    message.status = 18;
    EXPECT_EQ(ParseReply(message, c.reply), c.sequencenumber >= 0) << c.reply;
    EXPECT_EQ(message.sequencenumber, c.sequencenumber) << c.reply;
    EXPECT_EQ(message.status, c.status) << c.reply;
  }
}

TEST(MessageText, FormatArgumentsCarryTheMessageForAFormatScript) {
  TTelvarMessage message(0.0);
  message.eventtime = EncodeDateTime({2026, 3, 4, 5, 6, 7});
  message.sequencenumber = 123;
  message.type = 1;
  message.category = 2;
  message.status = 16 + 2;  // notification of a solve: the kind bits go
  message.originname = "Plant/Pump";
  message.eventtext = "high";
  message.recipient = "Ann";
  message.reviser = "Bob";
  EXPECT_EQ(TimePrefix(message.eventtime), "2026/03/04 05:06:07, ");

  const TFormatArguments a = FormatArgumentsOf(message, "text");
  EXPECT_EQ(a.output_text, "text");
  EXPECT_EQ(std::vector<int>({a.year, a.month, a.day, a.hour, a.minute, a.second}),
            std::vector<int>({2026, 3, 4, 5, 6, 7}));
  EXPECT_EQ(std::vector<int>({a.sequencenumber, a.type, a.category, a.status}), std::vector<int>({1236, 1, 2, 2}));
  EXPECT_EQ(a.origin + "|" + a.eventtext + "|" + a.recipient + "|" + a.reviser, "Plant/Pump|high|Ann|Bob");
}

}  // namespace
}  // namespace telvar
