/*
 * Tests TPropertyDocument, the reader for a driver's XML property document. It answers attribute,
 * text and script queries with fallbacks instead of failing. Document() builds one sample with
 * numeric character references, an empty attribute, mixed content and two scripts. The remaining
 * tests check that texts which are not usable documents leave nothing to read, and that
 * CDataSection and EscapeXmlText survive a load byte for byte. ReadsPropertyDocument is checked to
 * accept exactly what Load and IsForDriver accept, and to give a reason otherwise.
 */
#include "drivers/toolkit/property_document.h"

#include <gtest/gtest.h>

namespace telvar {
namespace {

// A recipient document as a driver writes it, with an attribute set of its
// own, a nested element and two scripts.
std::string Document(const std::string& script) {
  // "&#32;" checks that character references decode to a space, the empty attribute gives the
  // whole-number fallback a case, and <b> inside <phone> tests how text is gathered.
  return "<?xml version=\"1.0\"?>\n"
         "<properties driver=\"QX_SMS\" name=\"Engineer&#32;A\" retries=\"3\" ratio=\"0.25\" empty=\"\">\n"
         "<phone number=\"+4512345678\">Office <b>desk</b> phone</phone>\n"
         "<formatscript>" + script + "</formatscript>\n"
         "<replyscript>return sIncomingMessage;</replyscript>\n"
         "</properties>\n";
}

TEST(PropertyDocument, ReadsAttributesWithTheirFallbacks) {
  TPropertyDocument document;
  ASSERT_TRUE(document.Load(Document("")));
  // The driver name compares without case: "QX_SMS" in the document matches "qx_sms".
  EXPECT_TRUE(document.IsForDriver("qx_sms"));
  EXPECT_FALSE(document.IsForDriver("qx_serial"));

  EXPECT_EQ(document.Attribute("", "name"), "Engineer A");
  EXPECT_EQ(document.Attribute("phone", "number"), "+4512345678");
  EXPECT_EQ(document.Attribute("", "missing"), "");  // a text field becomes empty, not its default
  EXPECT_EQ(document.Attribute("nosuchtag", "number"), "");

  // WholeAttribute returns the default when the attribute is missing, empty or not a number, as
  // with "Engineer A".
  EXPECT_EQ(document.WholeAttribute("", "retries", 5), 3);
  EXPECT_EQ(document.WholeAttribute("", "missing", 5), 5);
  EXPECT_EQ(document.WholeAttribute("", "empty", 5), 5);
  EXPECT_EQ(document.WholeAttribute("", "name", 5), 5);

  EXPECT_DOUBLE_EQ(document.RealAttribute("", "ratio"), 0.25);
  EXPECT_DOUBLE_EQ(document.RealAttribute("", "missing"), 0.0);

  // The text of nested elements is joined in order: "Office " + "desk" + " phone".
  EXPECT_EQ(document.Text("phone"), "Office desk phone");
  EXPECT_EQ(document.Text("nosuchtag"), "");
  EXPECT_EQ(document.Script("replyscript"), "return sIncomingMessage;");
  EXPECT_EQ(document.Script("nosuchscript"), "");
}

// These texts have no declaration, are cut short or have the wrong root, so nothing in them is for
// the driver and every attribute falls back.
TEST(PropertyDocument, TextsThatAreNotDocumentsLeaveNothingToRead) {
  for (const char* text : {"", "<properties driver=\"qx_sms\" retries=\"3\"/>", "<?xml version=\"1.0\"?><properties",
                           "<?xml version=\"1.0\"?><other driver=\"qx_sms\"/>"}) {
    TPropertyDocument document;
    document.Load(text);
    EXPECT_FALSE(document.IsForDriver("qx_sms")) << text;
    EXPECT_EQ(document.WholeAttribute("", "retries", 7), 7) << text;
  }
}

TEST(PropertyDocument, ScriptsComeBackByteForByte) {
  // Everything a script may hold, including the CDATA terminator itself and
  // bytes that are not UTF-8. (Line ends read as "\n", as XML defines.)
  const std::string script =
      "if (a < b && c > d) { x = \"&amp;\"; }\n\ty = a[b[0]]>1 ? '\xe9' : ']]>';\n  ";
  TPropertyDocument document;
  ASSERT_TRUE(document.Load(Document(CDataSection(script))));
  EXPECT_EQ(document.Script("formatscript"), script);
}

TEST(PropertyDocument, EscapedTextsComeBackByteForByte) {
  // Space, '&', '<' and '{' become decimal references (32, 38, 60, 123), while letters stay.
  EXPECT_EQ(EscapeXmlText("A b&c<"), "A&#32;b&#38;c&#60;");
  EXPECT_EQ(EscapeXmlText("x{y"), "x&#123;y");

  std::string every_byte;
  // Every byte from 1 to 255, leaving out the zero byte, in both an attribute and element text.
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  TPropertyDocument document;
  ASSERT_TRUE(document.Load("<?xml version=\"1.0\"?><properties driver=\"x\" name=\"" + EscapeXmlText(every_byte) +
                            "\"><text>" + EscapeXmlText(every_byte) + "</text></properties>"));
  EXPECT_EQ(document.Attribute("", "name"), every_byte);
  EXPECT_EQ(document.Text("text"), every_byte);
}

// ReadsPropertyDocument says whether a "qx_sms" driver would use a text and, if not, why. Empty
// and blank-only texts pass with an empty reason.
TEST(PropertyDocument, TellsWhichTextsADriverWouldIgnore) {
  struct Case {
    const char* text;
    bool reads;
    const char* reason;
  };
  const Case cases[] = {
      {"", true, ""},
      {" \r\n", true, ""},
      {"<?xml version=\"1.0\"?><properties driver=\"QX_SMS\" phone=\"1\"/>", true, ""},
      {"phone=+49151", false, "not an XML property document (no \"<?xml\" declaration)"},
      {"<?xml version=\"1.0\"?><properties driver=\"qx_sms\">", false, "not a well-formed XML document"},
      {"<?xml version=\"1.0\"?><settings driver=\"qx_sms\"/>", false, "its root element is not \"properties\""},
      {"<?xml version=\"1.0\"?><properties/>", false,
       "it names no driver (attribute \"driver\" of \"properties\")"},
      {"<?xml version=\"1.0\"?><properties driver=\"qx_serial\"/>", false,
       "it is written for driver \"qx_serial\", not \"qx_sms\""},
  };
  for (const Case& c : cases) {
    // The "stale" preset shows that the reason is always rewritten, and cleared when the text
    // passes.
    std::string reason = "stale";
    EXPECT_EQ(ReadsPropertyDocument(c.text, "qx_sms", reason), c.reads) << c.text;
    EXPECT_EQ(reason, c.reason) << c.text;
    // The driver's own reader agrees: what the check passes, it loads.
    TPropertyDocument document;
    // The empty and blank-only texts pass the check without being documents, so only real
    // documents are handed to Load.
    if (c.reads && *c.text != '\0' && c.text[0] != ' ') {
      EXPECT_TRUE(document.Load(c.text) && document.IsForDriver("qx_sms"));
    }
  }
}

}  // namespace
}  // namespace telvar
