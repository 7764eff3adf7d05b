/*
 * Tests command-line parsing, error text, usage text and the unit-file helpers that quote a path
 * and build the unit text. Each table-driven test loops over its cases and tags a failure with the
 * input, so one bad case does not hide the others. The unit tests look for single lines by
 * substring search, so the order of the lines is not fixed, while the absence checks keep certain
 * options out of the text entirely.
 */
#include "service/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "service/unit_file.h"

namespace telvar::service {
namespace {

// Only the first argument after the program name counts: one '-' or '/' lead-in followed by
// install or remove in any case. A doubled dash, no lead-in, extra letters, an empty argument or
// no argument at all fall back to running the service, and later arguments are ignored.
TEST(CommandLine, TakesTheSwitchWithEitherLeadInAndAnyCase) {
  struct Case {
    std::vector<const char*> arguments;
    Command expected;
  };
  const Case cases[] = {
      {{"telvarservice", "-install"}, Command::kInstall},
      {{"telvarservice", "/INSTALL"}, Command::kInstall},
      {{"telvarservice", "-Install"}, Command::kInstall},
      {{"telvarservice", "-remove"}, Command::kRemove},
      {{"telvarservice", "/Remove", "ignored"}, Command::kRemove},
      {{"telvarservice", "-installx"}, Command::kRunService},
      {{"telvarservice", "install"}, Command::kRunService},
      {{"telvarservice", "--install"}, Command::kRunService},
      {{"telvarservice", "-"}, Command::kRunService},
      {{"telvarservice", ""}, Command::kRunService},
      {{"telvarservice"}, Command::kRunService},
  };
  for (const Case& c : cases) {
    // The no-argument case has no arguments[1], so it is shown as (none) instead of being read out
    // of range.
    std::string shown = c.arguments.size() > 1 ? c.arguments[1] : "(none)";
    // The vector's data and size stand in for main's argv and argc.
    EXPECT_EQ(ParseCommand(static_cast<int>(c.arguments.size()), c.arguments.data()), c.expected) << shown;
  }
}

TEST(CommandLine, ErrorTextIsTheMessageWithItsCodeInHex) {
  // The result is the system message followed by the code in lowercase hex: EEXIST, 17 on Linux,
  // prints as 0x11.
  EXPECT_EQ(ErrorText(ENOENT), "No such file or directory (0x2)");
  EXPECT_EQ(ErrorText(EACCES), "Permission denied (0xd)");
  EXPECT_EQ(ErrorText(EEXIST), "File exists (0x11)");
  // A code the system has no message for gives an empty string, not a generic text.
  EXPECT_EQ(ErrorText(99999), "");  // the system has no message for it
}

TEST(CommandLine, UsageIsPrintedExactly) {
  std::ostringstream out;
  PrintUsage(out);
  // Compared byte for byte, including the blank line before the dispatcher notice.
  EXPECT_EQ(out.str(),
            "qarnTelvar.exe -install          to install the service\n"
            "qarnTelvar.exe -remove           to remove the service\n"
            "\nStartServiceCtrlDispatcher being called.\n"
            "This may take several seconds.  Please wait.\n");
}

TEST(UnitFile, QuotesPathsSoTheyStayOneWord) {
  struct Case {
    std::string path;
    std::optional<std::string> quoted;
  };
  // A path that is kept comes back in double quotes, with % doubled as systemd's specifier escape
  // and with quote and backslash escaped, while $HOME stays unexpanded. A line break, NUL, tab or
  // an empty path gives nullopt, so a path can never add a line such as ExecStartPre to the unit.
  const Case cases[] = {
      {"/opt/qarntelvar/telvarservice", "\"/opt/qarntelvar/telvarservice\""},
      {"/opt/qarn telvar/x", "\"/opt/qarn telvar/x\""},
      {"/opt/50%/x", "\"/opt/50%%/x\""},
      {"/opt/a\"b\\c", "\"/opt/a\\\"b\\\\c\""},
      {"/opt/$HOME", "\"/opt/$HOME\""},
      {"/opt/x\nExecStartPre=/bin/evil", std::nullopt},
      {std::string("/opt/x\0y", 8), std::nullopt},
      {"/opt/\tx", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteUnitPath(c.path), c.quoted) << c.path;
}

TEST(UnitFile, DescribesANotifyServiceOfTheSystemUserStartedAtBoot) {
  UnitSettings settings;
  settings.program_path = "/opt/qarn telvar/telvarservice";
  settings.user = "qarntelvar";
  settings.home = "/srv/telvar";
  settings.set_home = true;
  settings.serial_group = true;
  std::optional<std::string> text = UnitFileText(settings);
  ASSERT_TRUE(text);
  for (const char* line : {"Description=QARN-Telvar\n", "Type=notify\n",
                           "ExecStart=\"/opt/qarn telvar/telvarservice\"\n", "User=qarntelvar\n",
                           "Group=qarntelvar\n", "SupplementaryGroups=dialout\n",
                           "Environment=\"TELVAR_HOME=/srv/telvar\"\n", "ReadWritePaths=\"/srv/telvar\"\n",
                           "KillMode=mixed\n", "UMask=0027\n", "WatchdogSec=30s\n", "NotifyAccess=all\n",
                           "Restart=on-watchdog\n", "WantedBy=multi-user.target\n"}) {
    EXPECT_NE(text->find(line), std::string::npos) << line;
  }
  // Options that would close the serial devices must never appear.
  for (const char* option : {"PrivateDevices", "DevicePolicy", "DeviceAllow", "ProtectClock"}) {
    EXPECT_EQ(text->find(option), std::string::npos) << option;
  }

  // With both flags off, neither the Environment= line nor the SupplementaryGroups= line is
  // written.
  settings.set_home = false;
  settings.serial_group = false;
  text = UnitFileText(settings);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("Environment="), std::string::npos);
  EXPECT_EQ(text->find("SupplementaryGroups="), std::string::npos);

  // A line break in the home folder makes the whole unit text fail, just as it does for the
  // program path.
  settings.home = "/srv/a\nb";
  EXPECT_FALSE(UnitFileText(settings));
}

}  // namespace
}  // namespace telvar::service
