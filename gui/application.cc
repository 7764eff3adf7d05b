#include "gui/application.h"

#include <QApplication>

namespace telvar::gui {
namespace {
QString& TitleStore() {
  static QString title;
  return title;
}
}  // namespace

void SetUpApplication(QApplication& application, const QString& program_name, const QString& title) {
  QApplication::setApplicationName(program_name);
  QApplication::setOrganizationName(QStringLiteral("qarntelvar"));
  QApplication::setApplicationVersion(
      QStringLiteral("%1.%2").arg(TELVAR_VERSION_MAJOR).arg(TELVAR_VERSION_MINOR));
  TitleStore() = title;
  (void)application;
}

QString ApplicationTitle() {
  if (!TitleStore().isEmpty()) return TitleStore();
  return QApplication::applicationName();
}

QString VersionText() {
  return QStringLiteral("Version %1.%2").arg(TELVAR_VERSION_MAJOR).arg(TELVAR_VERSION_MINOR);
}

}  // namespace telvar::gui
