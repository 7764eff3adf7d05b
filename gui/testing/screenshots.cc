/*
 * Renders a widget into a PNG in a folder fixed at build time. The widget is shown first and
 * pending events are processed, so layout and painting are done before grab().
 */
#include "gui/testing/screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

namespace telvar::gui::testing {

QString ScreenshotFolder() { return QStringLiteral(TELVAR_SCREENSHOT_DIR); }

QImage SaveScreenshot(QWidget& widget, const QString& name) {
  if (!widget.isVisible()) widget.show();
  QApplication::processEvents();
  const QImage image = widget.grab().toImage();
  // mkpath also succeeds when the folder already exists.
  QDir().mkpath(ScreenshotFolder());
  const QString file = ScreenshotFolder() + QStringLiteral("/") + name + QStringLiteral(".png");
  EXPECT_TRUE(image.save(file, "PNG")) << "cannot write " << file.toStdString();
  return image;
}

}  // namespace telvar::gui::testing
