/*
 * Tests TScriptHost, which compiles JavaScript for drivers and runs the generated transform,
 * format and actuator functions by their suffix. ScriptFunctionSource wraps a body in a function
 * whose name and parameters follow from its kind, and the sources are joined into one text given
 * to AddCode. Errors come back as "Name message (line n)" ending in "\r\n\n", whether they come
 * from adding code or from a call. TScriptLimits bounds time and heap per call; the host keeps
 * serving after a call is stopped. CheckScript compiles a script in a host of its own.
 */
#include "drivers/toolkit/script_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telvar {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Creates a host with the given limits and loads the source into it, printing the error text when
// either step fails.
std::unique_ptr<TScriptHost> HostWith(const std::string& source, const TScriptLimits& limits = {}) {
  std::string error;
  std::unique_ptr<TScriptHost> host = TScriptHost::Create(error, limits);
  EXPECT_NE(host, nullptr) << error;
  EXPECT_TRUE(host->AddCode(source, error)) << error;
  return host;
}

TEST(ScriptHost, BuildsTheFunctionsDriversGenerate) {
  // The name is TransformMessage plus the suffix; an empty suffix leaves the bare name.
  EXPECT_EQ(ScriptFunctionHeader(ScriptFunction::kTransform, ""), "function TransformMessage(sIncomingMessage)");
  // The body goes between braces and is followed by a blank line, so generated functions can be
  // joined one after another.
  EXPECT_EQ(ScriptFunctionSource(ScriptFunction::kActuator, "R2", "return dValue;"),
            "function SetActuatorValueR2(dValue, iType, iCategory, iStatus, sOrigin, sEventText, sRecipient, "
            "sReviser)\n{\nreturn dValue;\n}\n\n");
}

TEST(ScriptHost, RunsTransformFormatAndActuatorFunctions) {
  // Global code added beside the functions, which the generated functions can call.
  std::string source = "function shout(s) { return s.toUpperCase(); }\n\n";
  source += ScriptFunctionSource(ScriptFunction::kTransform, "M3", "return shout(sIncomingMessage);");
  source += ScriptFunctionSource(ScriptFunction::kFormat, "R1",
                                 "return [sOutputMessage, iYear, iMon, iDay, iHour, iMin, iSec, iSequenceNumber,"
                                 " iType, iCategory, iStatus, sOrigin, sEventText, sRecipient, sReviser].join('|');");
  source += ScriptFunctionSource(ScriptFunction::kActuator, "R2", "return dValue * 2 + iStatus;");
  // An empty body returns undefined, which RunTransform hands back as an empty text.
  source += ScriptFunctionSource(ScriptFunction::kTransform, "M4", "");  // returns undefined
  source += ScriptFunctionSource(ScriptFunction::kTransform, "M5",
                                 "return sIncomingMessage + '\\ud83d\\ude00' + '\\ud83d'.charAt(0);");
  std::unique_ptr<TScriptHost> host = HostWith(source);

  // The presets show that a successful call replaces the result and clears the error.
  std::string result = "old", error = "stale";
  ASSERT_TRUE(host->RunTransform("M3", "pump failed", result, error)) << error;
  EXPECT_EQ(result, "PUMP FAILED");
  EXPECT_EQ(error, "");

  // Bytes that are not UTF-8 (a Latin-1 device) arrive as their characters.
  ASSERT_TRUE(host->RunTransform("M3", "caf\xe9", result, error)) << error;
  // Byte 0xE9 arrives as U+00E9; upper-cased it is U+00C9, returned as UTF-8 C3 89.
  EXPECT_EQ(result, "CAF\xc3\x89");

  ASSERT_TRUE(host->RunTransform("M4", "text", result, error)) << error;
  EXPECT_EQ(result, "");

  // Results are UTF-8: a pair of surrogates is one character, a lone one U+FFFD.
  ASSERT_TRUE(host->RunTransform("M5", "\xc3\xa9", result, error)) << error;
  EXPECT_EQ(result, "\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbd");

  // The fields follow TFormatArguments in order: output text, year to second, sequence, type,
  // category, status, then the four texts. The join shows that each one reaches its own parameter.
  TFormatArguments format{"out", 2024, 5, 6, 7, 8, 9, 123, 1, 2, 18, "Plant/P3", "Pump failed", "Engineer A", "Bob"};
  ASSERT_TRUE(host->RunFormat("R1", format, result, error)) << error;
  EXPECT_EQ(result, "out|2024|5|6|7|8|9|123|1|2|18|Plant/P3|Pump failed|Engineer A|Bob");

  double value = -1;
  ASSERT_TRUE(host->RunActuator("R2", 1.25, {1, 2, 16, "o", "e", "r", "v"}, value, error)) << error;
  // The value is 1.25 * 2 + 16 = 18.5, with 16 as the status from the second group.
  EXPECT_DOUBLE_EQ(value, 18.5);
}

// TransformText replaces the text only when the call succeeds. A failure leaves the text and fills
// last_error, and a null host gives a fixed message naming the function.
TEST(ScriptHost, DriverTransformKeepsTheTextOnErrors) {
  std::string source = ScriptFunctionSource(ScriptFunction::kTransform, "M1", "return 'x' + sIncomingMessage;");
  source += ScriptFunctionSource(ScriptFunction::kTransform, "M2", "throw new Error('bad');");
  std::unique_ptr<TScriptHost> host = HostWith(source);

  std::string text = "a", last_error;
  // M1 prefixes 'x', so "a" becomes "xa", and last_error is cleared.
  TransformText(host.get(), "M1", text, last_error);
  EXPECT_EQ(text, "xa");
  EXPECT_EQ(last_error, "");
  TransformText(host.get(), "M2", text, last_error);
  EXPECT_EQ(text, "xa");
  EXPECT_THAT(last_error, HasSubstr("bad"));
  TransformText(nullptr, "M1", text, last_error);
  EXPECT_EQ(text, "xa");
  EXPECT_EQ(last_error, "Script host not started; TransformMessageM1 was not run.");
}

TEST(ScriptHost, ReportsScriptErrorsWithNameMessageAndLine) {
  struct Case {
    const char* what;
    std::string source;
    const char* call;         // nullptr: the error comes from adding the code
    const char* error_start;  // what the user sees first
    const char* error_part;
  } cases[] = {
      {"syntax error", "function TransformMessageM1(s)\n{\nreturn 'open;\n}\n", nullptr, "SyntaxError ", "(line 3)"},
      {"runtime error", "function TransformMessageM1(s)\n{\nreturn s.nothing.here;\n}\n", "M1", "TypeError ",
       "(line 3)"},
      {"thrown text", "function TransformMessageM1(s) { throw 'pump broke'; }", "M1", "Error pump broke", ""},
      {"missing function", "var x = 1;", "M9", "ReferenceError TransformMessageM9 is not defined", ""},
      {"error in global code", "var x = 1;\nundefinedFunction();", nullptr, "ReferenceError ", "(line 2)"},
  };
  // Each case gets a fresh host, so an error from one case cannot carry into the next.
  for (const Case& c : cases) {
    std::string error;
    std::unique_ptr<TScriptHost> host = TScriptHost::Create(error);
    ASSERT_NE(host, nullptr);
    bool added = host->AddCode(c.source, error);
    if (c.call == nullptr) {
      EXPECT_FALSE(added) << c.what;
    } else {
      ASSERT_TRUE(added) << c.what << ": " << error;
      std::string result = "unchanged";
      EXPECT_FALSE(host->RunTransform(c.call, "x", result, error)) << c.what;
      EXPECT_EQ(result, "unchanged") << c.what;
    }
    EXPECT_THAT(error, StartsWith(c.error_start)) << c.what;
    EXPECT_THAT(error, HasSubstr(c.error_part)) << c.what;
    // Every error text ends with "\r\n\n", whatever its source.
    EXPECT_THAT(error, ::testing::EndsWith("\r\n\n")) << c.what;
  }
}

TEST(ScriptHost, StopsCallsThatRunTooLongOrAllocateWithoutEnd) {
  TScriptLimits limits;
  limits.call_time = std::chrono::milliseconds(300);
  std::string source = ScriptFunctionSource(ScriptFunction::kTransform, "Loop",
                                            "try { while (true) {} } catch (e) { while (true) {} }");
  source += ScriptFunctionSource(ScriptFunction::kTransform, "Ok", "return sIncomingMessage + '!';");
  std::unique_ptr<TScriptHost> host = HostWith(source, limits);

  std::string result, error;
  EXPECT_FALSE(host->RunTransform("Loop", "x", result, error));
  EXPECT_EQ(error, "RangeError The script ran longer than 300 milliseconds and was stopped\r\n\n");
  // The host goes on serving its other functions.
  ASSERT_TRUE(host->RunTransform("Ok", "fine", result, error)) << error;
  EXPECT_EQ(result, "fine!");
  // Global code is limited too.
  EXPECT_FALSE(host->AddCode("for (;;) {}", error));
  EXPECT_THAT(error, HasSubstr("ran longer than 300 milliseconds"));

  limits = TScriptLimits{};
  // 8u << 20 is 8 MiB, the figure the error message reports.
  limits.heap_bytes = 8u << 20;
  source = ScriptFunctionSource(ScriptFunction::kTransform, "Hog",
                                "var a = []; while (true) { try { a.push(sIncomingMessage.repeat(1000) + a.length); } catch (e) {} }");
  source += ScriptFunctionSource(ScriptFunction::kTransform, "Ok", "return sIncomingMessage + '!';");
  host = HostWith(source, limits);
  EXPECT_FALSE(host->RunTransform("Hog", "some text", result, error));
  EXPECT_EQ(error, "RangeError The script needed more than its 8 MiB of memory and was stopped\r\n\n");
  // After being stopped for memory, the host still runs its other functions.
  ASSERT_TRUE(host->RunTransform("Ok", "fine", result, error)) << error;
  EXPECT_EQ(result, "fine!");
}

TEST(ScriptHost, ChecksScriptsInAFreshHost) {
  std::string error = "stale";
  // An empty script passes, and the error is cleared.
  EXPECT_TRUE(CheckScript("", error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(CheckScript(ScriptFunctionSource(ScriptFunction::kTransform, "", "return sIncomingMessage;"), error));
  // An unnamed function declaration is a syntax error.
  EXPECT_FALSE(CheckScript("function (", error));
  EXPECT_THAT(error, StartsWith("SyntaxError "));
}

}  // namespace
}  // namespace telvar
