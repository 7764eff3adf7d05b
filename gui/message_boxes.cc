/*
 * Routes every modal box through ShowBox, which fills in the application title and then either
 * hands the request to the newest ScopedBoxAnswerer or shows a QMessageBox. The answerers form a
 * stack. Its top is kept as a raw pointer in a property of the application object, and each
 * answerer remembers the one below it and puts it back when destroyed, so answerers have to end in
 * the reverse order of their creation. The helper functions only fill a BoxRequest and call
 * ShowBox.
 */
#include "gui/message_boxes.h"

#include <QCoreApplication>
#include <QVariant>

#include "gui/application.h"

namespace telvar::gui {
namespace {

// The newest answerer is kept on the application object, not in a static of
// this library: a driver's dialogs module links its own copy of this library,
// and a test that answers boxes must answer that copy's boxes too.
constexpr char kAnswererProperty[] = "telvar_box_answerer";

// Gives null when there is no application object, and also when the property was never set, since
// value<void*>() of an invalid QVariant is null.
ScopedBoxAnswerer* CurrentAnswerer() {
  if (QCoreApplication* application = QCoreApplication::instance())
    return static_cast<ScopedBoxAnswerer*>(application->property(kAnswererProperty).value<void*>());
  return nullptr;
}

// Without an application object the pointer is dropped, so an answerer made before the
// QApplication never answers.
void SetCurrentAnswerer(ScopedBoxAnswerer* answerer) {
  if (QCoreApplication* application = QCoreApplication::instance())
    application->setProperty(kAnswererProperty, QVariant::fromValue(static_cast<void*>(answerer)));
}

// Maps the library's icons onto Qt's, with kError shown as Critical; the return after the switch
// covers values outside the enum.
QMessageBox::Icon QtIcon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kNone: return QMessageBox::NoIcon;
    case BoxIcon::kInformation: return QMessageBox::Information;
    case BoxIcon::kWarning: return QMessageBox::Warning;
    case BoxIcon::kError: return QMessageBox::Critical;
    case BoxIcon::kQuestion: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

// Walks the flag bits from FirstButton up and returns the lowest one set; for Yes|No that is Yes,
// because its bit is lower. NoButton when no bit is set.
QMessageBox::StandardButton FirstButton(QMessageBox::StandardButtons buttons) {
  for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1) {
    if (buttons & bit) return static_cast<QMessageBox::StandardButton>(bit);
  }
  return QMessageBox::NoButton;
}

}  // namespace

// The request is copied so that the filled-in title reaches both the recorded request and the
// shown box.
QMessageBox::StandardButton ShowBox(QWidget* parent, const BoxRequest& request) {
  BoxRequest asked = request;
  if (asked.title.isEmpty()) asked.title = ApplicationTitle();
  // An answerer picks in this order: its callback, else the default button, else the lowest
  // button. For example, AskYesNo without a callback answers No.
  if (ScopedBoxAnswerer* answerer = CurrentAnswerer()) {
    answerer->requests_.push_back(asked);
    if (answerer->answer_) return answerer->answer_(asked);
    if (asked.default_button != QMessageBox::NoButton) return asked.default_button;
    return FirstButton(asked.buttons);
  }
  QMessageBox box(QtIcon(asked.icon), asked.title, asked.text, asked.buttons, parent);
  box.setTextFormat(Qt::PlainText);
  if (asked.default_button != QMessageBox::NoButton) box.setDefaultButton(asked.default_button);
  // exec() returns the value of the pressed standard button, which is cast back to the enum.
  const int result = box.exec();
  return static_cast<QMessageBox::StandardButton>(result);
}

void ShowError(QWidget* parent, const QString& text) {
  ShowBox(parent, {BoxIcon::kError, {}, text, QMessageBox::Ok, QMessageBox::Ok});
}

void ShowWarning(QWidget* parent, const QString& text) {
  ShowBox(parent, {BoxIcon::kWarning, {}, text, QMessageBox::Ok, QMessageBox::Ok});
}

void ShowInformation(QWidget* parent, const QString& text) {
  ShowBox(parent, {BoxIcon::kInformation, {}, text, QMessageBox::Ok, QMessageBox::Ok});
}

// The default is No, so Enter or an answerer without a callback gives false.
bool AskYesNo(QWidget* parent, const QString& text, BoxIcon icon) {
  return ShowBox(parent, {icon, {}, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No}) ==
         QMessageBox::Yes;
}

// Cancel is the default, so an answerer without a callback gets Cancel here.
QMessageBox::StandardButton AskYesNoCancel(QWidget* parent, const QString& text, BoxIcon icon) {
  return ShowBox(parent, {icon, {}, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                          QMessageBox::Cancel});
}

// Pushes this answerer: it saves the current top, then becomes the top itself.
ScopedBoxAnswerer::ScopedBoxAnswerer(Answer answer)
    : answer_(std::move(answer)), previous_(CurrentAnswerer()) {
  SetCurrentAnswerer(this);
}

// Restores the answerer below; the requests recorded stay with this one.
ScopedBoxAnswerer::~ScopedBoxAnswerer() { SetCurrentAnswerer(previous_); }

// Replaces any earlier callback, so every later box gets `button` whatever it asks.
void ScopedBoxAnswerer::AnswerWith(QMessageBox::StandardButton button) {
  answer_ = [button](const BoxRequest&) { return button; };
}

}  // namespace telvar::gui
