#pragma once
// Driving the property dialogs in tests as the editor opens them: through
// the `_QxDrv_Edit…` exports of a runtime driver module, on buffers of the
// editor's sizes, under offscreen Qt (the gui test main).
//
//   TDriverModule module(QX_SMS_MODULE);
//   TEditBuffers buffers(stored_document);
//   TModalHook hook([&](QDialog& dialog) {
//     Child<QLineEdit>(dialog, "PhoneEdit").setText("0171");
//     PressOk(dialog);
//   });
//   int result = module.EditMonitor(driver_document, buffers);
//
// The hook acts on the first modal dialog that shows, from the dialog's own
// event loop; a dialog that is still open when the deadline passes is
// rejected and fails the test, so a broken dialog never hangs the run. Boxes
// inside the dialog are answered with gui::ScopedBoxAnswerer.
//
// Main thread only.
#include <QDialog>
#include <QString>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/toolkit/dialogs/property_dialog.h"

class QTabWidget;
class QTimer;

namespace telvar::dialogs::testing {

class TModalHook {
 public:
  explicit TModalHook(std::function<void(QDialog&)> action,
                      std::chrono::milliseconds deadline = std::chrono::milliseconds(60000));
  ~TModalHook();
  TModalHook(const TModalHook&) = delete;
  TModalHook& operator=(const TModalHook&) = delete;

  bool Ran() const { return ran_; }

 private:
  void Poll();
  std::function<void(QDialog&)> action_;
  QTimer* poll_;
  QTimer* deadline_;
  bool ran_ = false;
};

// The child of `root` with that object name; fails the test (and throws, to
// leave the hook's action) when there is none.
QWidget& FindChildWidget(QWidget& root, const char* name);
template <typename T>
T& Child(QWidget& root, const char* name) {
  T* widget = qobject_cast<T*>(&FindChildWidget(root, name));
  if (!widget) {
    ADD_FAILURE() << name << " is not of the expected kind";
    throw std::runtime_error(name);
  }
  return *widget;
}

void PressOk(QDialog& dialog);
void PressCancel(QDialog& dialog);
// Whether OK turned the control red.
bool IsRed(QWidget& control);

// <build>/screenshots/<name>.png of the dialog as it stands.
void Screenshot(QWidget& widget, const QString& name);

// The dialog's tab widget of pages (named "Pages").
QTabWidget& Pages(QDialog& dialog);
// The index of the page with that title; fails the test and gives -1 when
// there is none.
int PageIndex(QDialog& dialog, const char* title);
// Whether the page with that title can be seen (false, and a failure, when
// there is none).
bool PageShown(QDialog& dialog, const char* title);
// Every page that can be seen, one screenshot each: <name>_<page index>.png.
// The page that was current stays current.
void ScreenshotPages(QDialog& dialog, const std::string& name);

// The named controls that Tab reaches on the current page, in order from
// the control named `first` to the dialog's Cancel button.
std::vector<std::string> TabOrder(QDialog& dialog, const std::string& first);

// Buffers as the editor allocates them: zero-filled, of the sizes of
// core/driver_abi.h, the properties holding `document` and the tag name `name`.
struct TEditBuffers {
  explicit TEditBuffers(const std::string& document = {}, const std::string& name = {});
  std::vector<char> properties;
  std::vector<char> summary;
  std::vector<char> tag_name;
  int type = -7;
  int category = -7;

  std::string Properties() const { return properties.data(); }
  std::string Summary() const { return summary.data(); }
  std::string TagName() const { return tag_name.data(); }
  // Every byte of every buffer, for "nothing was written" checks.
  std::vector<char> Bytes() const;
};

// A runtime driver module loaded as the engine and the editor load it.
class TDriverModule {
 public:
  explicit TDriverModule(const std::string& file);
  int EditDriver(TEditBuffers& buffers) const;
  int EditMonitor(const std::string& driver_document, TEditBuffers& buffers) const;
  int EditTag(const std::string& driver_document, const std::string& monitor_document, int level_depth,
              TEditBuffers& buffers) const;
  int EditRecipient(const std::string& driver_document, TEditBuffers& buffers) const;
  // The edit of that kind: the driver's edit ignores the documents, the
  // monitor and recipient edits take the driver's, a tag edit also the
  // monitor's and the depth of its level.
  int Edit(EditKind kind, TEditBuffers& buffers, const std::string& driver_document = {},
           const std::string& monitor_document = {}, int level_depth = 2) const;
  // The edit context (_QxDrv_SetEditContext) as the editor hands it over.
  void SetEditContext(const std::vector<std::string>& documents) const;

 private:
  void* Symbol(const char* name) const;
  void* module_ = nullptr;
};

// An edit of `kind` on a document that its dialog cannot read: one warning
// box says that the dialog opens with the default values, the dialog opens
// (`defaults` looks at its controls there), and Cancel returns 0 and leaves
// every buffer as it was.
void ExpectUnreadableDocumentOpensWithDefaults(const TDriverModule& module, EditKind kind,
                                               const std::string& document,
                                               const std::function<void(QDialog&)>& defaults,
                                               const std::string& driver_document = {},
                                               const std::string& monitor_document = {});

}  // namespace telvar::dialogs::testing
