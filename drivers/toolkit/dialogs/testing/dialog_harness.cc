/*
 * Test helpers that open a driver module's property dialogs through its exported edit functions
 * and act on them from inside their modal loop. TModalHook polls for the first visible modal
 * dialog that is not a message box, runs the test's action on it once, and uses a deadline timer
 * to reject whatever is still open. It must be constructed before the edit call, which blocks
 * until the dialog closes. TEditBuffers holds the buffers that TDriverModule passes to the
 * `_QxDrv_Edit…` exports. The page and tab helpers find controls by object name and fail the test
 * when one is missing.
 */
#include "drivers/toolkit/dialogs/testing/dialog_harness.h"

#include <dlfcn.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>

#include <stdexcept>

#include "core/driver_abi.h"
#include "drivers/toolkit/dialogs/property_dialog.h"
#include "gui/message_boxes.h"
#include "gui/testing/screenshots.h"

namespace telvar::dialogs::testing {

TModalHook::TModalHook(std::function<void(QDialog&)> action, std::chrono::milliseconds deadline)
    : action_(std::move(action)), poll_(new QTimer), deadline_(new QTimer) {
  // Polling every 10 ms runs from inside the dialog's own event loop, since the edit call blocks
  // until the dialog closes.
  poll_->setInterval(10);
  // The timers have no parent and the connections no context object, so the lambdas depend on the
  // destructor deleting the timers before this hook goes away.
  QObject::connect(poll_, &QTimer::timeout, [this]() { Poll(); });
  poll_->start();
  deadline_->setSingleShot(true);
  QObject::connect(deadline_, &QTimer::timeout, [this]() {
    poll_->stop();
    // Loops until no modal widget is left, closing nested boxes before the dialog beneath them;
    // message boxes count here, unlike in Poll.
    while (QWidget* modal = QApplication::activeModalWidget()) {
      ADD_FAILURE() << "a modal window was still open at the deadline: " << modal->objectName().toStdString();
      if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
      else
        modal->close();
    }
  });
  deadline_->start(deadline);
}

TModalHook::~TModalHook() {
  // Deleting the timers also drops their connections, whose lambdas capture this.
  delete poll_;
  delete deadline_;
  EXPECT_TRUE(ran_) << "no dialog showed";
}

void TModalHook::Poll() {
  // ran_ is set and the timer stopped before the action runs, so a nested event loop opened by the
  // action cannot start it a second time.
  if (ran_) return;
  auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  // Message boxes are skipped so that a box answered by gui::ScopedBoxAnswerer is not taken for
  // the dialog, and a dialog that is not yet visible is still being set up.
  if (!dialog || qobject_cast<QMessageBox*>(dialog) || !dialog->isVisible()) return;
  ran_ = true;
  poll_->stop();
  try {
    action_(*dialog);
  } catch (const std::exception& e) {
    // FindChildWidget and Child throw to end the action early; the failure is recorded and the
    // open dialog is handled below.
    ADD_FAILURE() << "the dialog action stopped: " << e.what();
  }
  // An action that failed half-way leaves the dialog open: close it.
  if (dialog->isVisible() && QApplication::activeModalWidget() == dialog) {
    // Queued with the dialog as context, so nothing runs if the dialog is destroyed first;
    // visibility is checked again when it runs.
    QTimer::singleShot(0, dialog, [dialog]() {
      if (dialog->isVisible()) {
        ADD_FAILURE() << "the dialog action left the dialog open";
        dialog->reject();
      }
    });
  }
}

QWidget& FindChildWidget(QWidget& root, const char* name) {
  QWidget* widget = root.findChild<QWidget*>(QString::fromUtf8(name));
  if (!widget) {
    ADD_FAILURE() << "no control named " << name;
    // The throw leaves the hook's action, where TModalHook::Poll catches it.
    throw std::runtime_error(std::string("no control named ") + name);
  }
  return *widget;
}

void PressOk(QDialog& dialog) { Child<QPushButton>(dialog, "OkButton").click(); }

void PressCancel(QDialog& dialog) { Child<QPushButton>(dialog, "CancelButton").click(); }

bool IsRed(QWidget& control) { return TPropertyDialog::IsMarkedInvalid(&control); }

void Screenshot(QWidget& widget, const QString& name) { gui::testing::SaveScreenshot(widget, name); }

// Every buffer starts zero-filled at its ABI size; summary gets no text.
TEditBuffers::TEditBuffers(const std::string& document, const std::string& name)
    : properties(QXDRV_PROPERTIES_SIZE, '\0'), summary(QXDRV_SUMMARY_SIZE, '\0'), tag_name(QXDRV_SUMMARY_SIZE, '\0') {
  PutText(properties.data(), properties.size(), document);
  PutText(tag_name.data(), tag_name.size(), name);
}

// The order is properties, summary and tag name, then the raw bytes of type and category, so a
// write to any of them changes the result.
std::vector<char> TEditBuffers::Bytes() const {
  std::vector<char> bytes = properties;
  bytes.insert(bytes.end(), summary.begin(), summary.end());
  bytes.insert(bytes.end(), tag_name.begin(), tag_name.end());
  const char* numbers = reinterpret_cast<const char*>(&type);
  bytes.insert(bytes.end(), numbers, numbers + sizeof type);
  numbers = reinterpret_cast<const char*>(&category);
  bytes.insert(bytes.end(), numbers, numbers + sizeof category);
  return bytes;
}

TDriverModule::TDriverModule(const std::string& file) {
  // Kept loaded for the rest of the run, as the editor keeps its modules.
  module_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) throw std::runtime_error(std::string("cannot load ") + file + ": " + dlerror());
}

void* TDriverModule::Symbol(const char* name) const {
  // The symbol is looked up on every call, not cached.
  void* symbol = dlsym(module_, name);
  if (!symbol) throw std::runtime_error(std::string("the module lacks ") + name);
  return symbol;
}

int TDriverModule::EditDriver(TEditBuffers& buffers) const {
  auto edit = reinterpret_cast<QxDrvEditDriverPropertiesFn>(Symbol("_QxDrv_EditDriverProperties"));
  return edit(buffers.properties.data(), buffers.summary.data());
}

int TDriverModule::EditMonitor(const std::string& driver_document, TEditBuffers& buffers) const {
  auto edit = reinterpret_cast<QxDrvEditMonitorPropertiesFn>(Symbol("_QxDrv_EditMonitorProperties"));
  return edit(driver_document.c_str(), buffers.properties.data(), buffers.summary.data());
}

int TDriverModule::EditTag(const std::string& driver_document, const std::string& monitor_document,
                           int level_depth, TEditBuffers& buffers) const {
  auto edit = reinterpret_cast<QxDrvEditMonitorTagPropertiesFn>(Symbol("_QxDrv_EditMonitorTagProperties"));
  return edit(driver_document.c_str(), monitor_document.c_str(), level_depth, buffers.properties.data(),
              buffers.summary.data(), buffers.tag_name.data(), &buffers.type, &buffers.category);
}

int TDriverModule::EditRecipient(const std::string& driver_document, TEditBuffers& buffers) const {
  auto edit = reinterpret_cast<QxDrvEditRecipientPropertiesFn>(Symbol("_QxDrv_EditRecipientProperties"));
  return edit(driver_document.c_str(), buffers.properties.data(), buffers.summary.data());
}

void TDriverModule::SetEditContext(const std::vector<std::string>& documents) const {
  auto set = reinterpret_cast<QxDrvSetEditContextFn>(Symbol("_QxDrv_SetEditContext"));
  std::vector<const char*> texts;
  // The pointers stay valid for the call because `documents` outlives it.
  for (const std::string& document : documents) texts.push_back(document.c_str());
  set(texts.data(), static_cast<int>(texts.size()));
}

void ExpectUnreadableDocumentOpensWithDefaults(const TDriverModule& module, EditKind kind,
                                               const std::string& document,
                                               const std::function<void(QDialog&)>& defaults,
                                               const std::string& driver_document,
                                               const std::string& monitor_document) {
  TEditBuffers buffers(document, "Tag");
  // Snapshot of every byte before the edit, compared after Cancel.
  const std::vector<char> before = buffers.Bytes();
  // Answers and records every box shown during the edit, the warning included.
  gui::ScopedBoxAnswerer boxes;
  TModalHook hook([&](QDialog& dialog) {
    defaults(dialog);
    PressCancel(dialog);
  });
  const int result = module.Edit(kind, buffers, driver_document, monitor_document);
  EXPECT_TRUE(hook.Ran()) << "the dialog did not open";
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(buffers.Bytes() == before) << "Cancel wrote into the buffers";
  // Exactly one box may appear: the warning, with no error box besides it.
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].icon, gui::BoxIcon::kWarning);
  EXPECT_TRUE(boxes.Requests()[0].text.contains("default values")) << boxes.Requests()[0].text.toStdString();
}

int TDriverModule::Edit(EditKind kind, TEditBuffers& buffers, const std::string& driver_document,
                        const std::string& monitor_document, int level_depth) const {
  switch (kind) {
    case EditKind::kDriver: return EditDriver(buffers);
    case EditKind::kMonitor: return EditMonitor(driver_document, buffers);
    case EditKind::kTag: return EditTag(driver_document, monitor_document, level_depth, buffers);
    case EditKind::kRecipient: return EditRecipient(driver_document, buffers);
  }
  // Reached only for a value outside EditKind.
  ADD_FAILURE() << "no such edit";
  return -1;
}

QTabWidget& Pages(QDialog& dialog) { return Child<QTabWidget>(dialog, "Pages"); }

int PageIndex(QDialog& dialog, const char* title) {
  QTabWidget& pages = Pages(dialog);
  for (int i = 0; i < pages.count(); ++i)
    if (pages.tabText(i) == QString::fromLatin1(title)) return i;
  ADD_FAILURE() << "no page " << title;
  return -1;
}

// When there is no such page PageIndex gives -1, and isTabVisible is false for that index.
bool PageShown(QDialog& dialog, const char* title) { return Pages(dialog).isTabVisible(PageIndex(dialog, title)); }

void ScreenshotPages(QDialog& dialog, const std::string& name) {
  QTabWidget& pages = Pages(dialog);
  const int current = pages.currentIndex();
  for (int i = 0; i < pages.count(); ++i) {
    if (!pages.isTabVisible(i)) continue;
    // Switching pages emits currentChanged, so visiting a script test page here also prepares its
    // script host.
    pages.setCurrentIndex(i);
    // The suffix is the tab index with hidden tabs counted, so visible pages 0, 1 and 3 give
    // <name>_0, <name>_1 and <name>_3.
    Screenshot(dialog, QString::fromStdString(name + "_" + std::to_string(i)));
  }
  pages.setCurrentIndex(current);
}

std::vector<std::string> TabOrder(QDialog& dialog, const std::string& first) {
  std::vector<std::string> names;
  QWidget* start = &Child<QWidget>(dialog, first.c_str());
  QWidget* w = start;
  do {
    // Qt names the inner parts of its controls "qt_…" (a spin box's line edit):
    // they belong to the control before them. Qt moves the Tab focus of a
    // group of radio buttons to the one that is checked or focused as the
    // choice moves, so radio buttons count whatever their policy says now.
    const bool tab_stop = (w->focusPolicy() & Qt::TabFocus) || qobject_cast<QRadioButton*>(w) != nullptr;
    // isVisibleTo the dialog drops controls on pages that are not current.
    if (w->isVisibleTo(&dialog) && w->isEnabled() && tab_stop && !w->objectName().isEmpty() &&
        !w->objectName().startsWith(QStringLiteral("qt_")))
      names.push_back(w->objectName().toStdString());
    w = w->nextInFocusChain();
  } while (w && w != start && (names.empty() || names.back() != "CancelButton"));
  return names;
}

}  // namespace telvar::dialogs::testing
