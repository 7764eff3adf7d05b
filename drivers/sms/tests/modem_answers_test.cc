/*
 * Checks the modem-answer parsers on fixed answers. A token watch fed one byte at a time must stop
 * at its token (in any case) or at an error line, after an exact byte count. The list parser must
 * split "+CMGL:" entries into index, wanted flag, length and PDU, and cut-off answers must still
 * give entries.
 */
#include "drivers/sms/modem_answers.h"

#include <gtest/gtest.h>

namespace telvar::sms {
namespace {

TEST(ModemAnswers, TokenWatchStopsAtTokenOrError) {
  struct Case {
    const char* token;
    const char* answer;
    TokenWatch::State end;
    // Bytes fed up to and including the one that ended the watch; for example "atz\r\r\nOK" ends
    // at the K, the 8th byte.
    std::size_t bytes_used;
  } cases[] = {
      {"OK", "atz\r\r\nOK\r\n", TokenWatch::State::kFound, 8},
      {"OK", "\r\nok", TokenWatch::State::kFound, 4},  // upper-cased
      {"READY", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", TokenWatch::State::kWaiting, 0},
      {">", "AT+CMGS=23\r\r\n> ", TokenWatch::State::kFound, 14},
      {"OK", "\r\n+CMS ERROR: 500\r\n", TokenWatch::State::kError, 12},
      {"READY", "\r\nERROR", TokenWatch::State::kError, 7},
  };
  for (const Case& c : cases) {
    TokenWatch watch(c.token);
    std::string answer = c.answer;
    TokenWatch::State state = TokenWatch::State::kWaiting;
    // Feeding stops once the state leaves kWaiting, so used is the ending byte's position plus
    // one.
    std::size_t used = 0;
    while (used < answer.size() && state == TokenWatch::State::kWaiting) state = watch.Add(answer[used++]);
    EXPECT_EQ(state, c.end) << c.answer;
    // A case that never ends has no count to check: for token READY, the "OK" of the SIM PIN
    // answer is neither token nor error.
    if (c.end != TokenWatch::State::kWaiting) {
      EXPECT_EQ(used, c.bytes_used) << c.answer;
    }
  }
}

TEST(ModemAnswers, ParsesListEntries) {
  const std::string answer =
      "at+cmgl=4\r\r\n"
      "+CMGL: 1,0,,23\r\n0791AB\r\n"
      "+CMGL: 2,2,,18\r\n0011FF\r\n"                 // stored unsent: left alone
      "+CMGL: 3,1,\"Smith, J\",x\r\n0791CD\r\n"      // quoted alpha with a comma; length not a number
      "+CMGL: 4;ATD123,1,,9\r\n0791EF\r\n"           // an index that would smuggle in a command
      "+CMGL: 5\r\n0791\r\n"                         // too few fields
      "+CMGL: 6,1\r\nABCD\r\n"                       // two fields: no length
      "\r\nOK\r\n";
  auto entries = ParseMessageList(answer);
  // Every header yields an entry, malformed ones included; a length that is not a number reads as
  // 0, as in the entry with index 3.
  ASSERT_EQ(entries.size(), 6u);
  struct Expected {
    const char* index;
    bool wanted;
    int length;
    const char* pdu;
  } expected[] = {
      {"1", true, 23, "0791AB"}, {"2", false, 18, ""}, {"3", true, 0, "0791CD"},
      {"4;ATD123", false, 9, "0791EF"}, {"5", false, 0, ""}, {"6", true, 0, "ABCD"},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].index, expected[i].index) << i;
    EXPECT_EQ(entries[i].wanted, expected[i].wanted) << i;
    EXPECT_EQ(entries[i].tpdu_length, expected[i].length) << i;
    EXPECT_EQ(entries[i].pdu, expected[i].pdu) << i;
  }
  // The fourth entry's index carries a command after a semicolon, so its reason says it is not a
  // number.
  EXPECT_NE(entries[3].reason.find("not a number"), std::string::npos);

  // The header is matched in any case, while the echo of the list command alone counts as no
  // entry.
  EXPECT_TRUE(HasListEntries("\r\n+cmgl: 1,0,,5\r\n"));
  EXPECT_FALSE(HasListEntries("at+cmgl=4\r\r\n\r\nOK\r\n"));
  // An answer cut off inside a header or before its PDU ends the list safely.
  EXPECT_EQ(ParseMessageList("+CMGL:").size(), 1u);
  // A header with no line after it still gives one entry, with an empty PDU.
  auto cut = ParseMessageList("+CMGL: 7,0,,12");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].pdu, "");
}

}  // namespace
}  // namespace telvar::sms
