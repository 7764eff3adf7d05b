#pragma once
// Window tests render windows and dialogs to PNG files that a person can look
// at after the run: <build>/screenshots/<name>.png.
#include <QImage>
#include <QString>

class QWidget;

namespace telvar::gui::testing {

// Lays the widget out at its current size, renders it with QWidget::grab()
// and writes <build>/screenshots/<name>.png. Returns the rendered image (for
// checks by pixel); a file that cannot be written fails the current test.
QImage SaveScreenshot(QWidget& widget, const QString& name);

QString ScreenshotFolder();

}  // namespace telvar::gui::testing
