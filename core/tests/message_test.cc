/*
 * Tests the message records and their two wire forms: ampersand-separated pipe text and an XML
 * document. Coverage includes defaults, copying between records, field order and quoting, and
 * parsing edge cases. The sequence number and tag number trade places depending on status and on
 * whether a pipe client is set. Times outside the calendar or in the future are clamped. Byte
 * escaping and the origin and text helpers are checked too.
 */
#include "core/message.h"

#include <gtest/gtest.h>

#include <string>

namespace telvar {
namespace {

constexpr TDateTime kNow = 45292.5;  // 2024-01-01 12:00

// The time given to the constructor fills all three times of the record; every other field takes a
// fixed default.
TEST(TelvarMessage, NewRecordHasTheDefaults) {
  TTelvarMessage r(kNow);
  EXPECT_EQ(r.sequencenumber, -1);
  EXPECT_EQ(r.tagnumber, -1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(r.category, 2);
  EXPECT_EQ(r.timeout, 900);
  EXPECT_EQ(r.origincode, "LM");
  EXPECT_EQ(r.originname, "Local Monitor");
  EXPECT_EQ(r.reviserid, -1);
  EXPECT_EQ(r.msgtime, kNow);
  EXPECT_EQ(r.eventtime, kNow);
  EXPECT_EQ(r.revisetime, kNow);
}

// CopyMessage carries the message fields, driverid and logondelivery, and msgtime takes the
// source's kNow. The destination's pipe fields stay 0. retrycount and handled are reset, and
// nextattempt keeps the destination's kNow + 1.
TEST(TelvarMessage, CopyLeavesPipeFieldsOfTheDestination) {
  TCommunicationMessage from(kNow);
  from.pipepid = 5;
  from.pipeaction = 16;
  from.eventtext = "pump 3 failed";
  from.tagnumber = 7;
  from.driverid = 2;
  from.logondelivery = true;
  from.retrycount = 4;
  from.handled = true;
  TCommunicationMessage to(kNow + 1);
  CopyMessage(from, to);
  EXPECT_EQ(to.pipepid, 0);
  EXPECT_EQ(to.pipeaction, 0);
  EXPECT_EQ(to.eventtext, "pump 3 failed");
  EXPECT_EQ(to.tagnumber, 7);
  EXPECT_EQ(to.msgtime, kNow);
  EXPECT_EQ(to.driverid, 2);
  EXPECT_TRUE(to.logondelivery);
  EXPECT_EQ(to.retrycount, 0);
  EXPECT_FALSE(to.handled);
  EXPECT_EQ(to.nextattempt, kNow + 1);
}

// Fields come out in a fixed order: numbers bare, times with six decimals, and text in double
// quotes with & and = left inside. No tagnumber field is written.
TEST(PipeText, WritesFieldsInOrder) {
  TTelvarMessage r(kNow);
  r.sequencenumber = 12;
  r.pipepid = 99;
  r.pipeaction = 16;
  r.eventtext = "a&b=c";
  EXPECT_EQ(ToPipeText(r),
            "sequencenumber=12&msgtime=45292.500000&type=1&category=2&status=0&timeout=900&pipepid=99&pipeaction=16"
            "&origincode=\"LM\"&originname=\"Local Monitor\"&revisetime=45292.500000&reviser=\"\"&recipient=\"\""
            "&eventtime=45292.500000&eventtext=\"a&b=c\"");
}

// With status 33 and no pipe client (pipepid 0), the sequencenumber slot carries the tag number 77
// in both forms. Once pipepid is set, it carries the real number 4.
TEST(PipeText, RepliesWithoutAPipeClientTransmitTheTagNumber) {
  TTelvarMessage r(kNow);
  r.status = 33;
  r.sequencenumber = 4;
  r.tagnumber = 77;
  EXPECT_NE(ToPipeText(r).find("sequencenumber=77&"), std::string::npos);
  EXPECT_NE(ToXmlDocument(r).find("sequencenumber=\"77\""), std::string::npos);
  r.pipepid = 10;
  EXPECT_NE(ToPipeText(r).find("sequencenumber=4&"), std::string::npos);
}

// Quoted values survive &, =, ; and inner quotes. tagnumber stays -1 because the record has a pipe
// client, so the number is read as the sequence number.
TEST(PipeText, RoundTripsAClientRecord) {
  TTelvarMessage r(kNow - 1);
  r.pipepid = 321;
  r.pipeaction = 16;
  r.sequencenumber = 42;
  r.type = 2;
  r.category = 4;
  r.status = 17;
  r.timeout = 60;
  r.origincode = "L3/Pump \"A\"";  // quotes inside stay when the value is quoted as a whole
  r.originname = "Plant/Pumps";
  r.reviser = "alice";
  r.recipient = "bob";
  r.eventtext = "level > 90 & rising; x=1";
  TTelvarMessage back(kNow);
  ASSERT_TRUE(FromPipeText(back, ToPipeText(r), kNow));
  EXPECT_EQ(back.sequencenumber, 42);
  EXPECT_EQ(back.tagnumber, -1);
  EXPECT_EQ(back.type, 2);
  EXPECT_EQ(back.category, 4);
  EXPECT_EQ(back.status, 17);
  EXPECT_EQ(back.timeout, 60);
  EXPECT_EQ(back.pipepid, 321);
  EXPECT_EQ(back.pipeaction, 16);
  EXPECT_EQ(back.origincode, r.origincode);
  EXPECT_EQ(back.originname, r.originname);
  EXPECT_EQ(back.reviser, "alice");
  EXPECT_EQ(back.recipient, "bob");
  EXPECT_EQ(back.eventtext, r.eventtext);
  EXPECT_DOUBLE_EQ(back.msgtime, kNow - 1);
}

TEST(PipeText, ParsesTheCasesOfTheFormat) {
  struct Case {
    const char* text;
    bool valid;
    int sequencenumber, tagnumber, type, status, pipepid;
    const char* eventtext;
  };
  const Case cases[] = {
      // status 0 and no client: the number is the source's own, kept as tag number
      {"sequencenumber=8&type=1&status=0", true, -1, 8, 1, 0, 0, ""},
      // a client's record keeps the engine's number
      {"sequencenumber=8&type=1&status=0&pipepid=4", true, 8, -1, 1, 0, 4, ""},
      // replies keep the number even without a client
      {"sequencenumber=8&type=1&status=33", true, 8, -1, 1, 33, 0, ""},
      // a missing type keeps the record's type; a missing number gives -1
      {"status=0&eventtext=plain text", true, -1, -1, 1, 0, 0, "plain text"},
      {"type=x&eventtext=\"q\"", true, -1, -1, 1, 0, 0, "q"},
      {"type=0", false, -1, -1, 0, 0, 0, ""},
      {"type=5", false, -1, -1, 5, 0, 0, ""},
      // case of names does not matter; "&" in a name belongs to it
      {"TYPE=2&EventText=\"x&y\"", true, -1, -1, 2, 0, 0, "x&y"},
      {"a&b=1&type=3", true, -1, -1, 3, 0, 0, ""},
      // an unterminated quote loses the last pair only
      {"type=2&eventtext=\"open", true, -1, -1, 2, 0, 0, ""},
      {"  \r\n type=2&eventtext=\"a\"\"b\" \n", true, -1, -1, 2, 0, 0, "a\"\"b"},
      {"", true, -1, -1, 1, 0, 0, ""},
      {"sequencenumber=99999999999&type=1", true, -1, -1, 1, 0, 0, ""},
  };
  // Each case starts from a fresh record at kNow, so type 1 and the -1 numbers are defaults unless
  // the text sets them. type=0 and type=5 are stored yet fail the parse. A sequence number too
  // large to read is dropped as if absent.
  for (const Case& c : cases) {
    TTelvarMessage r(kNow);
    EXPECT_EQ(FromPipeText(r, c.text, kNow), c.valid) << c.text;
    EXPECT_EQ(r.sequencenumber, c.sequencenumber) << c.text;
    EXPECT_EQ(r.tagnumber, c.tagnumber) << c.text;
    EXPECT_EQ(r.type, c.type) << c.text;
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.pipepid, c.pipepid) << c.text;
    EXPECT_EQ(r.eventtext, c.eventtext) << c.text;
  }
}

// A msgtime after now is set to now, an eventtime in the past stays as given, and an unreadable
// revisetime becomes 0.
TEST(PipeText, FutureTimesAreSetBackToNow) {
  TTelvarMessage r(kNow);
  ASSERT_TRUE(FromPipeText(r, "type=1&msgtime=50000.5&eventtime=40000.25&revisetime=x", kNow));
  EXPECT_EQ(r.msgtime, kNow);
  EXPECT_EQ(r.eventtime, 40000.25);
  EXPECT_EQ(r.revisetime, 0.0);
}

// Unlike an unreadable text, these values are replaced by now in both parsers. This includes -1
// and 3000000, which lies beyond 9999-12-31.
TEST(PipeTextAndXmlDocument, TimesOutsideTheCalendarBecomeNow) {
  for (std::string bad : {"nan", "inf", "-inf", "-1e300", "1e300", "-1", "3000000"}) {
    SCOPED_TRACE(bad);
    TTelvarMessage piped(kNow);
    ASSERT_TRUE(FromPipeText(piped, "type=1&msgtime=" + bad + "&eventtime=" + bad + "&revisetime=" + bad, kNow));
    EXPECT_EQ(piped.msgtime, kNow);
    EXPECT_EQ(piped.eventtime, kNow);
    EXPECT_EQ(piped.revisetime, kNow);

    TTelvarMessage posted(kNow);
    ASSERT_TRUE(FromXmlDocument(posted,
                                "<?xml version=\"1.0\"?><orvanetelvar><message type=\"1\" time=\"" + bad +
                                    "\"><event time=\"" + bad + "\">x</event><reviser time=\"" + bad +
                                    "\"/></message></orvanetelvar>",
                                kNow));
    EXPECT_EQ(posted.msgtime, kNow);
    EXPECT_EQ(posted.eventtime, kNow);
    EXPECT_EQ(posted.revisetime, kNow);
  }
}

// The letters, digits and . : / shown pass through. The other bytes shown, including space and
// bytes above 127, become decimal references of their byte value.
TEST(XmlDocument, EscapesEveryByteOutsideTheSafeSet) {
  EXPECT_EQ(EscapeXmlBytes("<a b>"), "&#60;a&#32;b&#62;");
  EXPECT_EQ(EscapeXmlBytes("Az09.:/"), "Az09.:/");
  EXPECT_EQ(EscapeXmlBytes("\xe9\x01{~"), "&#233;&#1;&#123;&#126;");
}

// All 256 byte values come back unchanged, because each reference below 256 decodes to a single
// byte. The reader also clears pipepid, puts the number in tagnumber and leaves sequencenumber at
// -1.
TEST(XmlDocument, RoundTripsAnyByteString) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  TTelvarMessage r(kNow - 2);
  r.sequencenumber = 5;
  r.status = 0;
  r.type = 2;
  r.originname = "Plant A/Hall 2";
  r.eventtext = every_byte;
  r.reviser = "J\xc3\xa9r\xc3\xb4me";
  r.recipient = "ops & co";
  std::string document = ToXmlDocument(r);
  // The 36 characters cover the declaration, a newline and the root tag.
  EXPECT_EQ(document.substr(0, 36), "<?xml version=\"1.0\"?>\n<orvanetelvar>");

  TTelvarMessage back(kNow);
  back.originname = "kept";
  back.pipepid = 7;
  ASSERT_TRUE(FromXmlDocument(back, document, kNow));
  EXPECT_EQ(back.eventtext, every_byte);
  EXPECT_EQ(back.origincode, "Plant A/Hall 2");  // the sender's name is our origin code
  EXPECT_EQ(back.originname, "kept");
  EXPECT_EQ(back.reviser, r.reviser);
  EXPECT_EQ(back.recipient, "ops & co");
  EXPECT_EQ(back.tagnumber, 5);
  EXPECT_EQ(back.sequencenumber, -1);
  EXPECT_EQ(back.pipepid, 0);
  EXPECT_EQ(back.type, 2);
  EXPECT_DOUBLE_EQ(back.eventtime, kNow - 2);
}

TEST(XmlDocument, RefusesWhatIsNoMessageDocument) {
  const char* bad[] = {
      "<orvanetelvar><message type=\"1\"/></orvanetelvar>",            // no "<?xml"
      "<?xml version=\"1.0\"?><other><message type=\"1\"/></other>",  // wrong root
      "<?xml version=\"1.0\"?><orvanetelvar><message type=\"1\">",    // not well-formed
      "<?xml version=\"1.0\"?><orvanetelvar><message type=\"7\"/></orvanetelvar>",
  };
  // Refused inputs: a missing declaration, another root, an unclosed element, or type 7.
  for (const char* text : bad) {
    TTelvarMessage r(kNow);
    r.eventtext = "untouched";
    EXPECT_FALSE(FromXmlDocument(r, text, kNow)) << text;
  }
  TTelvarMessage r(kNow);
  // With no type or time attributes, type stays 1 but msgtime becomes 0. With status 34, the 9 is
  // kept as the sequence number.
  ASSERT_TRUE(FromXmlDocument(r, "<?xml version=\"1.0\"?><orvanetelvar><message status=\"34\" sequencenumber=\"9\"/>"
                                 "</orvanetelvar>", kNow));
  EXPECT_EQ(r.sequencenumber, 9);
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(r.msgtime, 0.0);
}

// OriginNumber reads the digits after a single leading letter of the first part, giving 0 when
// none follow or a non-digit does. SplitOrigin leaves everything after the second part unsplit.
TEST(OriginHelpers, NumberHeadAndSplit) {
  EXPECT_EQ(OriginNumber("LM/CommunicationMonitor/SMS"), 0);
  EXPECT_EQ(OriginNumber("lm"), 0);
  EXPECT_EQ(OriginNumber("L"), 0);
  EXPECT_EQ(OriginNumber("M7"), 7);
  EXPECT_EQ(OriginNumber("M12/Tag"), 12);
  EXPECT_EQ(OriginNumber("L3x/Tag"), 0);
  EXPECT_EQ(OriginHead("L3/A/B"), "L3");
  EXPECT_EQ(OriginHead("L3"), "L3");

  OriginParts p = SplitOrigin("Mon/Level/Sub/Deeper");
  EXPECT_EQ(p.first, "Mon");
  EXPECT_EQ(p.second, "Level");
  EXPECT_EQ(p.rest, "Sub/Deeper");
  p = SplitOrigin("Mon/Level");
  EXPECT_EQ(p.second, "Level");
  EXPECT_EQ(p.rest, "");
  p = SplitOrigin("Mon");
  EXPECT_EQ(p.first, "Mon");
  EXPECT_EQ(p.second, "");
}

// Each run of line breaks or unprintable bytes becomes one space, and runs at the ends vanish. The
// result is cut to 255 bytes.
TEST(CleanEventText, MakesOneShortLine) {
  EXPECT_EQ(CleanEventText("\r\nport\r\n\r\nclosed\n"), "port closed");
  EXPECT_EQ(CleanEventText("caf\xc3\xa9!"), "caf !");
  EXPECT_EQ(CleanEventText(std::string(300, 'x')).size(), 255u);
  EXPECT_EQ(CleanEventText("\x01\x02"), "");
}

// Only the length is checked, as the name itself depends on the host.
TEST(ComputerName, IsShort) { EXPECT_LE(ComputerName().size(), 15u); }

}  // namespace
}  // namespace telvar
