/*
 * Tests the dialogs companion against probe modules. The full probe's exports return 11 to 14 and
 * append a marker to the properties text. The partial probe lacks the recipient export, and a
 * macro probe exports the edit functions itself. A successful edit returns the probe's code;
 * without the companion or its function, an edit returns 0, gives the reason in LastError and
 * leaves the caller's buffers untouched.
 */
#include "drivers/toolkit/dialogs_companion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace telvar {
namespace {

using ::testing::HasSubstr;

// Directory of the probe modules; each probe path below is joined to it.
const std::filesystem::path kProbeDir = TOOLKIT_PROBE_DIR;

// Caller-side buffers of the four exports, filled as the editor fills them.
struct Buffers {
  // Seeds properties and name with known text so the failure test can prove an edit left them
  // alone; summary starts empty, and type and category start at -1.
  Buffers() {
    std::snprintf(properties, sizeof properties, "<?xml?>");
    std::snprintf(name, sizeof name, "old name");
  }
  char properties[QXDRV_PROPERTIES_SIZE] = {};
  char summary[QXDRV_SUMMARY_SIZE] = {};
  char name[QXDRV_SUMMARY_SIZE] = {};
  int type = -1, category = -1;
};

TEST(DialogsCompanion, NamesTheCompanionAfterTheModule) {
  // The companion is named after the module's stem plus _dialogs.so in the same directory, whether
  // or not the module name carries the .so extension.
  EXPECT_EQ(TDialogsCompanion::CompanionFile("/opt/telvar/QX_SMS.so"), "/opt/telvar/QX_SMS_dialogs.so");
  EXPECT_EQ(TDialogsCompanion::CompanionFile("/opt/telvar/QX_SMS"), "/opt/telvar/QX_SMS_dialogs.so");
  // Linked into this test program, the toolkit finds the program's own file.
  std::filesystem::path own = TDialogsCompanion::OfThisModule().companion_file();
  EXPECT_EQ(own.parent_path(), std::filesystem::canonical("/proc/self/exe").parent_path());
  EXPECT_EQ(own.filename(), "toolkit_tests_dialogs.so");
}

TEST(DialogsCompanion, ForwardsAllFourEdits) {
  TDialogsCompanion companion(kProbeDir / "dialogs_probe.so");
  Buffers b;
  EXPECT_EQ(companion.EditDriverProperties(b.properties, b.summary), 11);
  // Each edit appends its marker to the same properties buffer: +d here, then +m, +t and +r. The
  // final text therefore shows that all four edits ran, in order.
  EXPECT_STREQ(b.properties, "<?xml?>+d");
  EXPECT_STREQ(b.summary, "driver edited");
  EXPECT_EQ(companion.EditMonitorProperties("drv", b.properties, b.summary), 12);
  EXPECT_STREQ(b.summary, "drv");
  EXPECT_EQ(companion.EditMonitorTagProperties("drv", "mon", 2, b.properties, b.summary, b.name, &b.type, &b.category),
            13);
  EXPECT_STREQ(b.summary, "mon");
  EXPECT_STREQ(b.name, "Tag1");
  EXPECT_EQ(b.type, 2);
  EXPECT_EQ(b.category, 4);
  EXPECT_EQ(companion.EditRecipientProperties("drv", b.properties, b.summary), 14);
  EXPECT_STREQ(b.properties, "<?xml?>+d+m+t+r");
  EXPECT_EQ(companion.LastError(), "");
  // The edit context is optional: a companion without it is no failure.
  const char* const documents[] = {"<a/>"};
  companion.SetEditContext(documents, 1);
  EXPECT_EQ(companion.LastError(), "");
}

TEST(DialogsCompanion, WithoutTheCompanionEditsReturnZeroAndSayWhy) {
  struct Case {
    std::filesystem::path module;
    const char* reason;
  } cases[] = {
      {kProbeDir / "no_such_driver.so", "no_such_driver_dialogs.so could not be loaded"},
      {kProbeDir / "partial_probe.so", "lacks the function _QxDrv_EditRecipientProperties"},
      {"relative_driver.so", "the driver module's own file is unknown"},
  };
  // The three cases: a module whose companion file is absent, a companion missing one export, and
  // a relative module path whose own file cannot be resolved.
  for (const Case& c : cases) {
    TDialogsCompanion companion(c.module);
    Buffers b;
    EXPECT_EQ(companion.EditRecipientProperties("drv", b.properties, b.summary), 0) << c.module;
    EXPECT_THAT(companion.LastError(), HasSubstr(c.reason)) << c.module;
    EXPECT_EQ(companion.EditMonitorTagProperties("drv", "mon", 2, b.properties, b.summary, b.name, &b.type,
                                                 &b.category),
              0);
    // Nothing the caller handed over was touched.
    EXPECT_STREQ(b.properties, "<?xml?>");
    EXPECT_STREQ(b.summary, "");
    EXPECT_STREQ(b.name, "old name");
    EXPECT_EQ(b.type, -1);
  }
  // The partial companion still serves the edit it has.
  TDialogsCompanion partial(kProbeDir / "partial_probe.so");
  Buffers b;
  EXPECT_EQ(partial.EditDriverProperties(b.properties, b.summary), 11);
}

TEST(DialogsCompanion, DriverModulesForwardTheirExports) {
  std::string error;
  // Opens the macro probe directly, without a companion, to check that its exports are found under
  // the names the companion looks up.
  auto module = platform::LoadedModule::Open(kProbeDir / "macro_probe.so", &error);
  ASSERT_NE(module, nullptr) << error;
  auto edit = module->Find<QxDrvEditDriverPropertiesFn>("_QxDrv_EditDriverProperties");
  ASSERT_NE(edit, nullptr);
  Buffers b;
  EXPECT_EQ(edit(b.properties, b.summary), 11);
  EXPECT_STREQ(b.summary, "driver edited");
  auto tag = module->Find<QxDrvEditMonitorTagPropertiesFn>("_QxDrv_EditMonitorTagProperties");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag("drv", "mon", 3, b.properties, b.summary, b.name, &b.type, &b.category), 13);
  EXPECT_EQ(b.type, 3);
  // The two edits not called here are checked only for presence.
  for (const char* name : {"_QxDrv_EditMonitorProperties", "_QxDrv_EditRecipientProperties"}) {
    EXPECT_NE(module->Symbol(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace telvar
