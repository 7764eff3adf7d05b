// The pieces every window program stands on: the window settings' writability
// rule, the test answerer of message boxes and the version text.
#include <QLabel>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "gui/application.h"
#include "gui/message_boxes.h"
#include "gui/program_ini.h"
#include "gui/testing/screenshots.h"
#include "gui/window_settings.h"
#include "platform/hive.h"
#include "testing/temp_dir.h"

namespace telvar::gui {
namespace {

// Construction checks writability by writing and removing WriteTest, and that check must leave no
// value behind.
TEST(WindowSettings, WritableHiveKeepsValuesAndLeavesNoProbe) {
  telvar::testing::TempDir dir;
  platform::IniFileHive hive(dir.path() / "user.ini");
  TTelvarRegistry settings(hive);
  ASSERT_TRUE(settings.Writable());
  EXPECT_FALSE(hive.Read(platform::kTelvarSection, "WriteTest").has_value());

  // 880 is returned while FormWidth is still absent.
  EXPECT_EQ(settings.ReadInteger("FormWidth", 880), 880);
  EXPECT_TRUE(settings.WriteInteger("FormWidth", 1024));
  EXPECT_TRUE(settings.WriteBool("DisableClose", true));
  EXPECT_EQ(settings.ReadInteger("FormWidth", 880), 1024);
  EXPECT_TRUE(settings.ReadBool("DisableClose", false));
  // A value that is no whole number takes the default.
  ASSERT_TRUE(hive.Write(platform::kTelvarSection, "FormTop", "twelve"));
  // "twelve" is not a whole number, so ReadInteger gives the default 7.
  EXPECT_EQ(settings.ReadInteger("FormTop", 7), 7);
}

TEST(WindowSettings, ReadOnlyHiveIsReadButNeverWritten) {
  // File modes do not stop root, so the read-only setup would not hold.
  if (geteuid() == 0) GTEST_SKIP() << "root writes through any file mode";
  telvar::testing::TempDir dir;
  const auto file = dir.path() / "user.ini";
  // The section header is the one the registry reads by default, so FormWidth=990 is found.
  std::ofstream(file) << "[Software\\QARN\\qarnTelvar]\nFormWidth=990\n";
  ::chmod(dir.path().c_str(), 0500);
  ::chmod(file.c_str(), 0400);
  // With the folder at 0500 and the file at 0400, the write check fails: the settings are
  // read-only but still readable.
  platform::IniFileHive hive(file);
  TTelvarRegistry settings(hive);
  EXPECT_FALSE(settings.Writable());
  EXPECT_EQ(settings.ReadInteger("FormWidth", 880), 990);
  // Refused at once by the writable flag, without touching the hive.
  EXPECT_FALSE(settings.WriteInteger("FormWidth", 1000));
  ::chmod(dir.path().c_str(), 0700);
}

TEST(MessageBoxes, AnswererSeesEveryBoxWithTheApplicationTitle) {
  ScopedBoxAnswerer answers;
  // AnswerWith overrides the default answer, so AskYesNo, whose default is No, gets Yes.
  answers.AnswerWith(QMessageBox::Yes);
  EXPECT_TRUE(AskYesNo(nullptr, QStringLiteral("Sure?")));
  // Text that looks like markup is recorded unchanged.
  ShowError(nullptr, QStringLiteral("<b>not markup</b>"));
  ASSERT_EQ(answers.Requests().size(), 2u);
  EXPECT_EQ(answers.Requests()[0].title, ApplicationTitle());
  // kWarning is AskYesNo's default icon.
  EXPECT_EQ(answers.Requests()[0].icon, BoxIcon::kWarning);
  EXPECT_EQ(answers.Requests()[1].text, QStringLiteral("<b>not markup</b>"));
  {
    ScopedBoxAnswerer inner;  // default button: No
    EXPECT_FALSE(AskYesNo(nullptr, QStringLiteral("Again?")));
    // The inner answerer is the newest, so the outer one records nothing for this box.
    EXPECT_EQ(inner.Requests().size(), 1u);
  }
  // Once the inner answerer is gone the outer one is current again, still holding its two
  // requests.
  EXPECT_EQ(answers.Requests().size(), 2u);
}

TEST(Application, VersionTextAndProgramIni) {
  EXPECT_EQ(VersionText(),
            QStringLiteral("Version %1.%2").arg(TELVAR_VERSION_MAJOR).arg(TELVAR_VERSION_MINOR));
  telvar::testing::TempDir home;
  // The program INI is expected under TELVAR_HOME, set here to a temporary folder.
  setenv("TELVAR_HOME", home.path().c_str(), 1);
  EXPECT_EQ(ProgramIniPath("telvardisplay"), home.path() / "telvardisplay.ini");
  auto ini = OpenProgramIni("telvardisplay");
  EXPECT_TRUE(ini->WriteInteger(kProgramIniSection, "apprunning", 1));
  EXPECT_EQ(ini->ReadInteger(kProgramIniSection, "apprunning"), 1);
  unsetenv("TELVAR_HOME");
}

TEST(Screenshots, RenderedWidgetIsWrittenAndReadableByPixel) {
  QLabel label(QStringLiteral("No Alarm"));
  label.setAutoFillBackground(true);
  // A pure green background makes the corner pixel exactly checkable.
  label.setStyleSheet(QStringLiteral("background: #00ff00; color: white;"));
  label.resize(200, 60);
  const QImage image = testing::SaveScreenshot(label, QStringLiteral("gui_ground_label"));
  ASSERT_FALSE(image.isNull());
  // Pixel (2,2) lies in the background, away from the text.
  EXPECT_EQ(QColor(image.pixel(2, 2)), QColor(0, 255, 0));
  EXPECT_TRUE(std::filesystem::exists(
      (testing::ScreenshotFolder() + QStringLiteral("/gui_ground_label.png")).toStdString()));
}

}  // namespace
}  // namespace telvar::gui
