/*
 * Builds the common skeleton of the property dialogs: Page sets content at the top of a page with
 * free room below it, and Frame captions the dialog and gives it a tab widget named "Pages".
 */
#include "drivers/toolkit/dialogs/dialog_parts.h"

#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "drivers/toolkit/dialogs/property_dialog.h"

namespace telvar::dialogs {

QWidget* Page(QWidget* content) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(content);
  // The stretch takes all spare height, so the content stays at the top however tall the page is.
  layout->addStretch();
  return page;
}

QTabWidget* Frame(TPropertyDialog* dialog, const QString& caption) {
  dialog->setWindowTitle(caption);
  auto* tabs = Named(new QTabWidget(dialog), "Pages");
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(tabs);
  return tabs;
}

}  // namespace telvar::dialogs
