// Main of every window test program: one QApplication on the "offscreen"
// platform (no display server), then GoogleTest.
#include <QApplication>

#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Keep window tests apart from the person's own settings and sound system.
  setenv("QT_LOGGING_RULES", "qt.multimedia.*=false", 0);
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
