#pragma once
// Every modal box of the window programs goes through here, so that a test can
// answer it (and see what was asked) instead of a person. Box titles are the
// application title unless a caller names another. Texts are shown as plain
// text: they often carry words from outside (event texts, error texts of a
// database or a device) that must never be read as markup.
//
// Main thread only.
#include <QMessageBox>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace telvar::gui {

enum class BoxIcon { kNone, kInformation, kWarning, kError, kQuestion };

struct BoxRequest {
  BoxIcon icon = BoxIcon::kInformation;
  QString title;  // empty: the application title
  QString text;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
};

// Shows the box (or hands it to the answerer of a test) and returns the button
// pressed; a box closed without a button gives the escape button's answer.
QMessageBox::StandardButton ShowBox(QWidget* parent, const BoxRequest& request);

// The usual forms.
void ShowError(QWidget* parent, const QString& text);
void ShowWarning(QWidget* parent, const QString& text);
void ShowInformation(QWidget* parent, const QString& text);
// True only for Yes. `icon` as the caller's Part asks (a warning or a question).
bool AskYesNo(QWidget* parent, const QString& text, BoxIcon icon = BoxIcon::kWarning);
QMessageBox::StandardButton AskYesNoCancel(QWidget* parent, const QString& text,
                                           BoxIcon icon = BoxIcon::kQuestion);

// Tests: while one of these lives, boxes are not shown (those of the driver
// dialogs modules that the program loaded included; needs the QApplication);
// each request is kept and answered by `answer` (or, without one, by the
// box's default button, else its first button). Nested answerers stack; the
// newest answers.
class ScopedBoxAnswerer {
 public:
  using Answer = std::function<QMessageBox::StandardButton(const BoxRequest&)>;
  explicit ScopedBoxAnswerer(Answer answer = {});
  ~ScopedBoxAnswerer();
  ScopedBoxAnswerer(const ScopedBoxAnswerer&) = delete;
  ScopedBoxAnswerer& operator=(const ScopedBoxAnswerer&) = delete;

  // Every box asked while this answerer was the newest, in order.
  const std::vector<BoxRequest>& Requests() const { return requests_; }
  // Answers with `button` from now on.
  void AnswerWith(QMessageBox::StandardButton button);

 private:
  friend QMessageBox::StandardButton ShowBox(QWidget*, const BoxRequest&);
  Answer answer_;
  std::vector<BoxRequest> requests_;
  ScopedBoxAnswerer* previous_ = nullptr;
};

}  // namespace telvar::gui
