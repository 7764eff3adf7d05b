/*
 * Tests the configuration text format and the configuration table. The text tests format awkward
 * values and blobs, parse them back, expect identical rows and identical text on a second format,
 * and expect malformed files to raise TConfigurationFormatError naming the right line. The table
 * tests, run on both backends, write, replace and read rows through TDatabaseParams, check that a
 * failing write leaves the earlier rows, and check StoreSingleValue's results.
 */
#include "core/database/config_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/database/tests/backend_fixture.h"

namespace telvar {
namespace {

// Values cover outer blanks, control characters, a backslash, UTF-8, an empty value and "=" in a
// key; blobs cover CRLF, lone LF and CR, a NUL and an 0xFF byte, lines starting with format
// markers, an empty blob and a bare line break.
TConfigurationRows Tricky() {
  TConfigurationRows rows;
  rows.values = {{"A.Plain", "Serial driver"},
                 {"B.Blanks", "  two blanks at both ends  "},
                 {"C.Controls", "tab\there\\back\x01"},
                 {"D.Utf8", "caf\xC3\xA9 \xE2\x82\xAC"},
                 {"E.Empty", ""},
                 {"F=Key", "x = y"}};
  // The explicit length 25 takes the literal's 24 characters plus its terminating NUL, keeping the
  // embedded NUL and what follows it, which a plain literal would cut off.
  rows.blobs = {{"Blob.Lines", "<a>\r\n  <b/>\r\n\r\n</a>\r\n"},
                {"Blob.Odd", std::string("lone\nLF lone\rCR nul\0 ff\xFF", 25)},
                {"Blob.Pieces", "| > + end\r\nno ending"},
                {"Blob.Empty", ""},
                {"Blob.Break", "\r\n"}};
  return rows;
}

TEST(ConfigurationText, EveryValueAndBlobRoundTripsByteForByte) {
  const TConfigurationRows rows = Tricky();
  const std::string text = FormatConfigurationText(rows);
  TConfigurationRows back = ParseConfigurationText(text);
  EXPECT_THAT(back.values, ::testing::UnorderedElementsAreArray(rows.values));
  EXPECT_THAT(back.blobs, ::testing::UnorderedElementsAreArray(rows.blobs));
  // Formatting the parsed rows must give back the very same text.
  EXPECT_EQ(FormatConfigurationText(back), text);
  // Readable and line-oriented.
  EXPECT_THAT(text, ::testing::HasSubstr("\nvalue A.Plain Serial driver\n"));
  // Only the outer blanks are written as \x20; inner ones stay as they are.
  EXPECT_THAT(text, ::testing::HasSubstr("\nvalue B.Blanks \\x20 two blanks at both ends \\x20\n"));
  // Each blob line becomes a "| " line, an empty line a bare "|", and "end" closes the blob.
  EXPECT_THAT(text, ::testing::HasSubstr("\nblob Blob.Lines\n| <a>\n|   <b/>\n|\n| </a>\nend\n"));
  // A last piece with no line ending is written as a "+" line.
  EXPECT_THAT(text, ::testing::HasSubstr("\n+ no ending\nend\n"));
  // No carriage return is written; line breaks inside blobs are carried by the line structure.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // A file saved with Windows line endings reads the same.
  std::string crlf;
  // Turning every LF into CRLF mimics a file saved on Windows; the blobs must still come back
  // unchanged.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_THAT(ParseConfigurationText(crlf).blobs, ::testing::UnorderedElementsAreArray(rows.blobs));
}

TEST(ConfigurationText, MalformedFilesNameTheWrongLine) {
  struct Case {
    std::string text;
    int line;
    const char* message;
  };
  // Each case gives the 1-based line the error must name and a piece of its message; keys are
  // compared without case ("A" then "a" is a duplicate), keys may have at most 63 characters and
  // values at most 254.
  const Case cases[] = {
      {"# c\nvalue A 1\nvalu B 2\n", 3, "expected \"value"},
      {"value A bad\\q\n", 1, "backslash"},
      {"value A \\x4\n", 1, "backslash"},
      {"value A 1\n\nvalue a 2\n", 3, "given twice"},
      {"value " + std::string(64, 'k') + " 1\n", 1, "longer than 63"},
      {"value A " + std::string(255, 'v') + "\n", 1, "longer than 254"},
      {"value A\\x20B 1\n", 1, "blanks"},
      {"value A \\xFF\n", 1, "UTF-8"},
      {"value\n", 1, "expected"},
      {"blob S\n| a\n", 1, "no \"end\""},
      {"blob S\n+ a\n| b\nend\n", 3, "only \"end\""},
      {"blob S\nx\nend\n", 2, "blob line"},
      {"blob S\nend\nblob s\nend\n", 3, "given twice"},
  };
  for (const auto& c : cases) {
    try {
      ParseConfigurationText(c.text);
      // Reaching here means nothing was thrown; another exception type would escape and fail the
      // test.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const TConfigurationFormatError& e) {
      EXPECT_EQ(e.line(), c.line) << c.text;
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.message)) << c.text;
    }
  }
}

class ConfigurationRowsTest : public testing::BackendTest {};

TEST_P(ConfigurationRowsTest, WriteReplacesAndReadReturnsTheStoredBytes) {
  TDatabaseParams db(FreshConnectionString(), "", "");
  ASSERT_TRUE(db.OpenDatabase()) << db.GetLastError();
  TConfigurationRows first;
  first.values = {{"Old", "1"}};
  WriteConfigurationRows(db, first);
  const TConfigurationRows rows = Tricky();
  WriteConfigurationRows(db, rows);
  TConfigurationRows back = ReadConfigurationRows(db);
  EXPECT_THAT(back.values, ::testing::UnorderedElementsAreArray(rows.values));
  EXPECT_THAT(back.blobs, ::testing::UnorderedElementsAreArray(rows.blobs));

  // A write that fails half-way leaves the earlier rows.
  TConfigurationRows broken = rows;
  // The duplicate key makes the write throw part-way, so finding the earlier rows intact shows the
  // write is all-or-nothing.
  broken.values.push_back({"A.Plain", "duplicate"});
  EXPECT_THROW(WriteConfigurationRows(db, broken), TDatabaseError);
  EXPECT_THAT(ReadConfigurationRows(db).values, ::testing::UnorderedElementsAreArray(rows.values));
}

TEST_P(ConfigurationRowsTest, StoreSingleValueFollowsTheTableRules) {
  TDatabaseParams db(FreshConnectionString(), "", "");
  ASSERT_TRUE(db.OpenDatabase());
  TConfigurationRows rows;
  rows.values = {{"drvcnt", "1"}, {"Other", "x"}};
  WriteConfigurationRows(db, rows);
  // " Drv Cnt" matches the stored "drvcnt" once blanks are dropped and case ignored, and " 3 " is
  // stored trimmed; the final read expects the key written as "DrvCnt".
  EXPECT_EQ(StoreSingleValue(db, " Drv Cnt", " 3 "), kResultDone);
  EXPECT_EQ(StoreSingleValue(db, "New", "v"), kResultInserted);
  // "(null)" removes the row, so "Other" is missing from the final read.
  EXPECT_EQ(StoreSingleValue(db, "Other", "(null)"), kResultDone);
  // A 64-character key is over the limit and is not stored.
  EXPECT_EQ(StoreSingleValue(db, std::string(64, 'k'), "v"), kResultNotStored);
  EXPECT_THAT(ReadConfigurationRows(db).values,
              ::testing::UnorderedElementsAre(std::pair<std::string, std::string>{"DrvCnt", "3"},
                                              std::pair<std::string, std::string>{"New", "v"}));
}

// Instantiates the suite for both backends, with each test named after its backend.
TELVAR_BOTH_BACKENDS(ConfigurationRowsTest);

}  // namespace
}  // namespace telvar
