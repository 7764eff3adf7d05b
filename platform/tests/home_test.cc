#include "platform/home.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

namespace telvar::platform {
namespace {

TEST(Home, TelvarHomeWinsOverTheProgramFolder) {
  ::setenv("TELVAR_HOME", "/tmp/telvar-home-test", 1);
  EXPECT_EQ(InstallationHome(), "/tmp/telvar-home-test");
  ::setenv("TELVAR_HOME", "", 1);
  EXPECT_EQ(InstallationHome(), ProgramFolder());
  ::unsetenv("TELVAR_HOME");
  EXPECT_EQ(InstallationHome(), ProgramFolder());
}

TEST(Home, FolderOfLoadedObjectFindsTheLibraryFile) {
  // cos lives in the C math library, not in this program's folder.
  auto libm_folder = FolderOfLoadedObject(reinterpret_cast<const void*>(static_cast<double (*)(double)>(&::cos)));
  EXPECT_NE(libm_folder, ProgramFolder());
  EXPECT_EQ(FolderOfLoadedObject(reinterpret_cast<const void*>(&ProgramFolder)), ProgramFolder());
}

}  // namespace
}  // namespace telvar::platform
