/*
 * Checks that the serial driver's properties survive a trip through DriverDocument and
 * ReadDriverProperties with every field set away from its default, and what the reader makes of
 * unreadable attributes, missing attributes and texts that are not this driver's document.
 */
#include "drivers/serial/driver_properties.h"

#include <gtest/gtest.h>

namespace telvar::serial {
namespace {

TEST(DriverProperties, DocumentRoundTrip) {
  DriverProperties p;
  // The host holds markup characters, so the round trip has to carry them through the XML document
  // unchanged.
  p.link.host = "dev<1>&\"x\"";
  p.link.tcpport = 4001;
  p.link.listenaddress = "127.0.0.1";
  // An empty com selects TCP; it must come back empty and not as the COM1 that a text without a
  // document gives.
  p.link.com.clear();
  p.link.baudrate = 19200;
  p.link.databits = 7;
  p.link.stopbits = 2;
  p.link.parity = 2;
  p.link.handshake = 1;
  p.link.echo = true;
  p.link.solin = 2;
  p.link.eolin = 3;
  p.link.solout = 0;
  p.link.eolout = 10;
  p.commandprotocol = true;
  p.interval = 0.5;
  p.monitors = false;
  p.recipients = false;
  p.recipientreplies = true;
  p.script_enable = true;
  // The script's brackets and comparison signs must likewise come back unchanged.
  p.script = "function f() { return a[b[0]]>1; }";

  DriverProperties back = ReadDriverProperties(DriverDocument(p));
  EXPECT_EQ(back.link.host, p.link.host);
  EXPECT_EQ(back.link.tcpport, 4001);
  EXPECT_EQ(back.link.listenaddress, "127.0.0.1");
  EXPECT_EQ(back.link.com, "");
  EXPECT_EQ(back.link.baudrate, 19200);
  EXPECT_EQ(back.link.databits, 7);
  EXPECT_EQ(back.link.stopbits, 2);
  EXPECT_EQ(back.link.parity, 2);
  EXPECT_EQ(back.link.handshake, 1);
  EXPECT_TRUE(back.link.echo);
  EXPECT_EQ(back.link.solin, 2);
  EXPECT_EQ(back.link.eolin, 3);
  EXPECT_EQ(back.link.solout, 0);
  EXPECT_EQ(back.link.eolout, 10);
  EXPECT_TRUE(back.commandprotocol);
  EXPECT_DOUBLE_EQ(back.interval, 0.5);
  EXPECT_FALSE(back.monitors);
  EXPECT_FALSE(back.recipients);
  EXPECT_TRUE(back.recipientreplies);
  EXPECT_TRUE(back.script_enable);
  EXPECT_EQ(back.script, p.script);
}

TEST(DriverProperties, MissingAndBadAttributes) {
  DriverProperties p = ReadDriverProperties(
      "<?xml version=\"1.0\"?><properties driver=\"QX_SERIAL\" tcpport=\"telnet\" interval=\"soon\"/>");
  // A port that is not a number ("telnet") reads as 23, and an unreadable interval reads as 0.
  EXPECT_EQ(p.link.tcpport, 23);
  EXPECT_EQ(p.interval, 0.0);
  EXPECT_EQ(p.link.com, "");  // a missing com is empty: TCP
  EXPECT_TRUE(p.monitors);
  EXPECT_TRUE(p.recipients);
  EXPECT_FALSE(p.recipientreplies);
  EXPECT_EQ(p.link.solin, -1);
  EXPECT_EQ(p.link.eolin, 13);
  EXPECT_EQ(p.link.listenaddress, "");  // all addresses
  // ... and a server on all addresses writes no listen address.
  EXPECT_EQ(DriverDocument(p).find("listenaddress"), std::string::npos);

  // Not a document, or another driver's: the defaults.
  for (const char* text : {"", "garbage", "<?xml version=\"1.0\"?><properties driver=\"qx_sms\" com=\"COM4\"/>"}) {
    // Each of these texts gives the defaults: COM1, TCP port 0 and a one-minute interval; the
    // interval is kept in days, so 60 s is 60 / 86400, about 0.000694.
    DriverProperties d = ReadDriverProperties(text);
    EXPECT_EQ(d.link.com, "COM1") << text;
    EXPECT_EQ(d.link.tcpport, 0) << text;
    EXPECT_NEAR(d.interval * 86400, 60.0, 1e-9) << text;
  }
}

}  // namespace
}  // namespace telvar::serial
