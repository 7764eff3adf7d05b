#pragma once
// Small building blocks of the drivers' property dialogs, so that every
// dialog names its controls, stacks its pages and frames itself the same way.
//
//  - Named: gives a widget the object name by which tests and the OK check
//    find it, and returns the widget.
//  - Page: a page that holds `content` at its top, the free room below it.
//  - Frame: sets the caption and puts a tab widget named "Pages" into the
//    dialog's (new) vertical layout; the dialog adds its button row below once
//    the pages are in, so that Tab goes through the pages first.
//  - Made: the outputs of a driver, monitor or recipient edit (the dialog's
//    `Output`), the tag fields left at their defaults.
//
// Main thread only.
#include <QString>

#include <string>
#include <utility>

class QTabWidget;
class QWidget;

namespace telvar::dialogs {

class TPropertyDialog;

template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QWidget* Page(QWidget* content);

QTabWidget* Frame(TPropertyDialog* dialog, const QString& caption);

template <typename Output>
Output Made(std::string document, std::string summary, int result) {
  Output output;
  output.document = std::move(document);
  output.summary = std::move(summary);
  output.result = result;
  return output;
}

}  // namespace telvar::dialogs
