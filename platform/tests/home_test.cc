#include "platform/home.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

namespace telvar::platform {
namespace {

TEST(Home, TelvarHomeWinsOverTheBuildsDefault) {
  // A packaged build has a default home; others use their program folder.
  const std::filesystem::path fallback = DefaultHome().empty() ? ProgramFolder() : DefaultHome();
  ::setenv("TELVAR_HOME", "/tmp/telvar-home-test", 1);
  EXPECT_EQ(InstallationHome(), "/tmp/telvar-home-test");
  EXPECT_EQ(InstallationHomeOf(reinterpret_cast<const void*>(&ProgramFolder)), "/tmp/telvar-home-test");
  ::setenv("TELVAR_HOME", "", 1);
  EXPECT_EQ(InstallationHome(), fallback);
  ::unsetenv("TELVAR_HOME");
  EXPECT_EQ(InstallationHome(), fallback);
}

TEST(Home, FolderOfLoadedObjectFindsTheLibraryFile) {
  // cos lives in the C math library, not in this program's folder.
  auto libm_folder = FolderOfLoadedObject(reinterpret_cast<const void*>(static_cast<double (*)(double)>(&::cos)));
  EXPECT_NE(libm_folder, ProgramFolder());
  EXPECT_EQ(FolderOfLoadedObject(reinterpret_cast<const void*>(&ProgramFolder)), ProgramFolder());
}

}  // namespace
}  // namespace telvar::platform
