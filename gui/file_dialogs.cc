#include "gui/file_dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QVariant>

namespace telvar::gui {
namespace {

// Kept on the application object, as the box answerer is, so that every copy
// of this library in the process answers to the same test.
constexpr char kAnswererProperty[] = "telvar_file_answerer";

ScopedFileAnswerer* CurrentAnswerer() {
  if (QCoreApplication* application = QCoreApplication::instance())
    return static_cast<ScopedFileAnswerer*>(application->property(kAnswererProperty).value<void*>());
  return nullptr;
}

void SetCurrentAnswerer(ScopedFileAnswerer* answerer) {
  if (QCoreApplication* application = QCoreApplication::instance())
    application->setProperty(kAnswererProperty, QVariant::fromValue(static_cast<void*>(answerer)));
}

}  // namespace

QString ChooseFileToOpen(QWidget* parent, const FileRequest& request) {
  if (ScopedFileAnswerer* answerer = CurrentAnswerer()) {
    answerer->requests_.push_back(request);
    return answerer->answer_;
  }
  return QFileDialog::getOpenFileName(parent, request.caption, request.directory, request.filter);
}

ScopedFileAnswerer::ScopedFileAnswerer(QString answer) : answer_(std::move(answer)), previous_(CurrentAnswerer()) {
  SetCurrentAnswerer(this);
}

ScopedFileAnswerer::~ScopedFileAnswerer() { SetCurrentAnswerer(previous_); }

}  // namespace telvar::gui
