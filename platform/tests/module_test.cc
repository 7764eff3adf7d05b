/*
 * Loads the C math library through LoadedModule, calls its cos through a typed lookup, and checks
 * that a missing export or missing library gives null, with the library's file name in the open
 * error.
 */
#include "platform/module.h"

#include <gtest/gtest.h>

namespace telvar::platform {
namespace {

TEST(LoadedModule, FindsExportsAndReportsWhatIsMissing) {
  std::string error;
  auto libm = LoadedModule::Open("libm.so.6", &error);
  ASSERT_NE(libm, nullptr) << error;
  auto cosine = libm->Find<double (*)(double)>("cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(libm->Symbol("_QxDrv_GetVersion"), nullptr);

  EXPECT_EQ(LoadedModule::Open("/nonexistent/QX_NONE.so", &error), nullptr);
  EXPECT_NE(error.find("QX_NONE.so"), std::string::npos) << error;
}

}  // namespace
}  // namespace telvar::platform
