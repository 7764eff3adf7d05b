#pragma once
// The file choosers of the window programs, through here so that a test can
// answer them (and see what was asked) instead of a person, as it answers the
// boxes of message_boxes.h.
//
// Main thread only.
#include <QString>

#include <vector>

class QWidget;

namespace telvar::gui {

struct FileRequest {
  QString caption;
  QString directory;  // the folder or file the chooser starts at
  QString filter;     // "Sound Files (*.wav)"
};

// The file the user chose to open; empty when the chooser was cancelled.
QString ChooseFileToOpen(QWidget* parent, const FileRequest& request);

// Tests: while one of these lives, choosers are not shown; each request is
// kept and answered with `answer` (empty: cancelled). Nested answerers stack;
// the newest answers.
class ScopedFileAnswerer {
 public:
  explicit ScopedFileAnswerer(QString answer);
  ~ScopedFileAnswerer();
  ScopedFileAnswerer(const ScopedFileAnswerer&) = delete;
  ScopedFileAnswerer& operator=(const ScopedFileAnswerer&) = delete;

  // Every chooser asked while this answerer was the newest, in order.
  const std::vector<FileRequest>& Requests() const { return requests_; }

 private:
  friend QString ChooseFileToOpen(QWidget*, const FileRequest&);
  QString answer_;
  std::vector<FileRequest> requests_;
  ScopedFileAnswerer* previous_ = nullptr;
};

}  // namespace telvar::gui
