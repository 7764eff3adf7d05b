/*
 * Routes the database layer's failure reports to an error box over the active window, always shown
 * from the main thread; a report from another thread is queued there and its thread blocks until
 * the box closes.
 */
#include "gui/database_error_box.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include "core/database/database_params.h"
#include "gui/message_boxes.h"

namespace telvar::gui {

void InstallDatabaseErrorBox() {
  telvar::SetDatabaseErrorReporter([](const std::string& text) {
    const QString shown = QString::fromStdString(text);
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    if (QThread::currentThread() == application->thread()) {
      ShowError(QApplication::activeWindow(), shown);
      return;
    }
    // BlockingQueuedConnection keeps the reporting thread waiting until ShowError returns on the
    // main thread.
    QMetaObject::invokeMethod(
        application, [shown] { ShowError(QApplication::activeWindow(), shown); },
        Qt::BlockingQueuedConnection);
  });
}

}  // namespace telvar::gui
