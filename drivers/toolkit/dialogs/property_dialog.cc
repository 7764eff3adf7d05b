/*
 * Runs the property edits behind the `_QxDrv_Edit…` exports. The Make…Call helpers copy the
 * export's C strings into a TEditCall and keep its output pointers. RunEdit needs a QApplication
 * and warns when the stored document cannot be read. It then builds the dialog through the
 * factory, runs it modally and returns the result OK stored. The dialog's accept clears the red
 * from checked controls and runs Validate, then Collect. Only after that does it write the outputs
 * through PutText. An exception on either path ends in an error box headed by the edit kind's
 * prefix.
 */
#include "drivers/toolkit/dialogs/property_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPalette>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVariant>

#include <cstring>
#include <exception>

#include "core/driver_abi.h"
#include "drivers/toolkit/property_document.h"
#include "gui/message_boxes.h"

namespace telvar::dialogs {
namespace {

// Name of the dynamic property that Fail sets on a control; accept and IsMarkedInvalid read it
// back.
constexpr char kInvalidProperty[] = "telvar_invalid";

// A null C string becomes an empty string, so the document checks see an empty document rather
// than dereferencing null.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// The part every kind of edit shares: the edited object's document in and
// out of `properties`, its summary out, and the driver's document (none for
// the driver's own edit).
TEditCall ObjectCall(EditKind kind, std::string identity, const char* driver_properties, char* properties,
                     char* summary) {
  // The document is copied as it came in, while the pointer is kept for the output, so the dialog
  // reads the original text even though OK overwrites the same buffer.
  TEditCall call;
  call.kind = kind;
  call.identity = std::move(identity);
  call.driver_document = Text(driver_properties);
  call.document = Text(properties);
  call.properties = properties;
  call.summary = summary;
  return call;
}

}  // namespace

QString ExceptionBoxPrefix(EditKind kind) {
  switch (kind) {
    case EditKind::kDriver: return QStringLiteral("Failed to edit driver properties, Exception: ");
    case EditKind::kMonitor: return QStringLiteral("Failed to edit monitor properties, Exception: ");
    case EditKind::kTag: return QStringLiteral("Failed to edit tag properties, Exception: ");
    case EditKind::kRecipient: return QStringLiteral("Failed to edit recipient properties, Exception: ");
  }
  // Reached only for a value outside the enumerators; the prefix is then empty.
  return {};
}

TEditCall MakeDriverCall(std::string identity, char* driver_properties, char* summary) {
  // The driver's own edit has no driver document, so driver_document stays empty.
  return ObjectCall(EditKind::kDriver, std::move(identity), nullptr, driver_properties, summary);
}

TEditCall MakeMonitorCall(std::string identity, const char* driver_properties, char* monitor_properties,
                          char* summary) {
  return ObjectCall(EditKind::kMonitor, std::move(identity), driver_properties, monitor_properties, summary);
}

TEditCall MakeTagCall(std::string identity, const char* driver_properties, const char* monitor_properties,
                      int level_depth, char* tag_properties, char* tag_summary, char* tag_name, int* tag_type,
                      int* tag_category) {
  TEditCall call = ObjectCall(EditKind::kTag, std::move(identity), driver_properties, tag_properties, tag_summary);
  call.monitor_document = Text(monitor_properties);
  call.level_depth = level_depth;
  // The tag name buffer is both input (copied here) and output (the pointer kept for OK).
  call.tag_name = Text(tag_name);
  call.tag_name_out = tag_name;
  call.tag_type = tag_type;
  call.tag_category = tag_category;
  return call;
}

TEditCall MakeRecipientCall(std::string identity, const char* driver_properties, char* recipient_properties,
                            char* summary) {
  return ObjectCall(EditKind::kRecipient, std::move(identity), driver_properties, recipient_properties, summary);
}

void PutText(char* buffer, std::size_t size, const std::string& text) {
  if (!buffer || size == 0) return;
  std::size_t n = text.size();
  // Cut at size-1 and step back over UTF-8 continuation bytes (10xxxxxx). Example: size 4, text
  // "ab€" (€ as E2 82 AC). n starts at 3, text[3]=0x82 is a continuation byte, so n becomes 2, and
  // text[2]=0xE2 is not. Only "ab" is copied.
  if (n > size - 1) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

QString FromBytes(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string ToBytes(const QString& text) { return text.toUtf8().toStdString(); }

void ShowPageOf(QWidget* control) {
  // Walks from the control up through its parents; at each stacked widget it brings forward the
  // page that holds the control, so nested pages all become visible.
  for (QWidget* child = control; child && child->parentWidget(); child = child->parentWidget()) {
    QWidget* parent = child->parentWidget();
    if (auto* stack = qobject_cast<QStackedWidget*>(parent)) {
      // A tab widget's pages sit in its own stack; its tab bar must follow.
      if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget())) {
        // A tab widget's pages are the direct children of its internal stack, so the child on the
        // path is the tab page to select.
        const int index = tabs->indexOf(child);
        if (index >= 0) {
          // The tab is made visible first, in case a dialog had hidden it.
          tabs->setTabVisible(index, true);
          tabs->setCurrentIndex(index);
        }
      } else {
        stack->setCurrentWidget(child);
      }
    }
  }
}

TPropertyDialog::TPropertyDialog(const TEditCall& call, QWidget* parent) : QDialog(parent), call_(call) {
  setModal(true);
}

TPropertyDialog::~TPropertyDialog() = default;

bool TPropertyDialog::IsMarkedInvalid(const QWidget* control) {
  return control && control->property(kInvalidProperty).toBool();
}

void TPropertyDialog::Checked(std::initializer_list<QWidget*> controls) {
  // Controls are appended in order; a control listed twice is only reset twice.
  for (QWidget* control : controls) checked_.push_back(control);
}

bool TPropertyDialog::Fail(QWidget* control) {
  // Marks the control through the property and paints Base and Button red. Auto-fill is needed so
  // the background is actually painted with the palette.
  control->setProperty(kInvalidProperty, true);
  QPalette palette = control->palette();
  palette.setColor(QPalette::Base, Qt::red);
  palette.setColor(QPalette::Button, Qt::red);
  control->setPalette(palette);
  control->setAutoFillBackground(true);
  ShowPageOf(control);
  control->setFocus();
  return false;
}

QWidget* TPropertyDialog::MakeButtonRow() {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName(QStringLiteral("Buttons"));
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OkButton"));
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelButton"));
  connect(buttons, &QDialogButtonBox::accepted, this, &TPropertyDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TPropertyDialog::reject);
  return buttons;
}

void TPropertyDialog::accept() {
  try {
    for (QWidget* control : checked_) {
      // Only controls marked by an earlier Fail are reset; the palettes of all others stay as they
      // are.
      if (!control->property(kInvalidProperty).toBool()) continue;
      control->setProperty(kInvalidProperty, false);
      control->setPalette(QPalette());
      control->setAutoFillBackground(false);
    }
    // A failed check leaves the dialog open and every buffer unchanged.
    if (!Validate()) return;
    // Collect runs before any buffer is written, so an exception from it leaves the caller's
    // buffers untouched.
    const Output output = Collect();
    PutText(call_.properties, QXDRV_PROPERTIES_SIZE, output.document);
    PutText(call_.summary, QXDRV_SUMMARY_SIZE, output.summary);
    if (call_.kind == EditKind::kTag) {
      // The tag name is cut to the summary size, like the summary.
      PutText(call_.tag_name_out, QXDRV_SUMMARY_SIZE, output.tag_name);
      if (call_.tag_type) *call_.tag_type = output.type;
      if (call_.tag_category) *call_.tag_category = output.category;
    }
    // Stored before closing, because RunEdit reads StoredResult after exec returns.
    result_ = output.result;
    QDialog::accept();
  } catch (const std::exception& e) {
    // Nothing may leave a Qt slot; the edit ends as RunEdit's exceptions do.
    gui::ShowError(this, ExceptionBoxPrefix(call_.kind) + QString::fromUtf8(e.what()));
    // Rejecting makes exec return Rejected, so RunEdit returns 0 for this edit.
    result_ = 0;
    QDialog::reject();
  }
}

int RunEdit(const TEditCall& call, const DialogFactory& make) noexcept {
  // Without a QApplication no widget can be built, so nothing is shown or written.
  if (!QApplication::instance()) return 0;
  // What the tag export returns when the edit fails.
  auto failed = [&call]() { return call.kind == EditKind::kTag && call.tag_type ? *call.tag_type : 0; };
  try {
    std::string reason;
    // An empty identity skips the check. An unreadable document only triggers the warning, and the
    // dialog is still built from the call.
    if (!call.identity.empty() && !ReadsPropertyDocument(call.document, call.identity, reason)) {
      gui::ShowWarning(nullptr, QStringLiteral("The stored properties cannot be read (%1). The dialog opens with "
                                               "the default values; OK replaces the stored properties.")
                                    .arg(FromBytes(reason)));
    }
    std::unique_ptr<TPropertyDialog> dialog = make(call);
    // A factory that yields no dialog ends the edit with 0.
    if (!dialog) return 0;
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // Cancel or closing the window gives 0; OK gives the result that accept stored.
    return accepted ? dialog->StoredResult() : 0;
  } catch (const std::exception& e) {
    // Showing the box may itself throw. That is swallowed, because RunEdit is noexcept and an
    // escaping exception would call std::terminate.
    try {
      gui::ShowError(nullptr, ExceptionBoxPrefix(call.kind) + QString::fromUtf8(e.what()));
    } catch (...) {
    }
    return failed();
  } catch (...) {
    // Exceptions not derived from std::exception get no box, only the failure result.
    return failed();
  }
}

}  // namespace telvar::dialogs
