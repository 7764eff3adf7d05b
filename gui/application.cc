#include "gui/application.h"

#include <QApplication>

namespace telvar::gui {
namespace {
// Kept on the application object rather than in a static of this library, so
// that the driver dialogs modules (each with its own copy of the library)
// title their boxes as the program that loaded them does.
constexpr char kTitleProperty[] = "telvar_application_title";
}  // namespace

void SetUpApplication(QApplication& application, const QString& program_name, const QString& title) {
  QApplication::setApplicationName(program_name);
  QApplication::setOrganizationName(QStringLiteral("qarntelvar"));
  QApplication::setApplicationVersion(
      QStringLiteral("%1.%2").arg(TELVAR_VERSION_MAJOR).arg(TELVAR_VERSION_MINOR));
  application.setProperty(kTitleProperty, title);
}

QString ApplicationTitle() {
  if (QCoreApplication* application = QCoreApplication::instance()) {
    const QString title = application->property(kTitleProperty).toString();
    if (!title.isEmpty()) return title;
  }
  return QApplication::applicationName();
}

QString VersionText() {
  return QStringLiteral("Version %1.%2").arg(TELVAR_VERSION_MAJOR).arg(TELVAR_VERSION_MINOR);
}

}  // namespace telvar::gui
