/*
 * Builds the script tab and the test tab of a property dialog and ties them together. A
 * TScriptPage holds an enable box, a header with braces and a body memo, and assembles the full
 * compile text in CheckSource. A TScriptTestPage keeps a reference to one script page and compiles
 * that same text into a fresh TScriptHost before handing it to the dialog's runner. AddScriptPages
 * installs the script page's on_enabled_changed to show or hide the test tab, and it prepares the
 * test host whenever that tab becomes current. The script page must outlive its test page.
 */
#include "drivers/toolkit/dialogs/script_pages.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "drivers/toolkit/dialogs/property_dialog.h"
#include "gui/message_boxes.h"

namespace telvar::dialogs {
namespace {

// True for an empty string as well as for one holding only spaces, tabs and line breaks, since
// find_first_not_of then finds nothing.
bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

// Every enum value returns from the switch; the empty string after it covers a value outside the
// enum.
std::string DefaultScriptBody(ScriptFunction function) {
  switch (function) {
    case ScriptFunction::kTransform: return "return sIncomingMessage;";
    case ScriptFunction::kFormat: return "return sOutputMessage;";
    case ScriptFunction::kActuator: return "return dValue;";
  }
  return {};
}

TScriptPage::TScriptPage(ScriptFunction function, const QString& name, const QString& check_caption,
                         bool scripting_on, std::string driver_script, QWidget* parent)
    : QWidget(parent), function_(function), scripting_on_(scripting_on), driver_script_(std::move(driver_script)) {
  auto* layout = new QVBoxLayout(this);
  check_ = new QCheckBox(check_caption, this);
  check_->setObjectName(name + QStringLiteral("Check"));
  header_ = new QLabel(FromBytes(ScriptFunctionHeader(function, "")), this);
  header_->setObjectName(name + QStringLiteral("Header"));
  // Plain text format keeps Qt from reading any markup in the header.
  header_->setTextFormat(Qt::PlainText);
  header_->setWordWrap(true);
  open_brace_ = new QLabel(QStringLiteral("{"), this);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName(name + QStringLiteral("Memo"));
  memo_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Tab moves focus out of the memo instead of inserting a tab character.
  memo_->setTabChangesFocus(true);
  close_brace_ = new QLabel(QStringLiteral("}"), this);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  header_->setFont(fixed);
  open_brace_->setFont(fixed);
  close_brace_->setFont(fixed);
  layout->addWidget(check_);
  layout->addWidget(header_);
  layout->addWidget(open_brace_);
  // Stretch factor 1 gives the memo all the spare height.
  layout->addWidget(memo_, 1);
  layout->addWidget(close_brace_);
  connect(check_, &QCheckBox::toggled, this, [this](bool checked) { UpdateEnabled(checked); });
  // The page starts disabled; on_enabled_changed is still empty here, so no tab is touched and the
  // empty memo is not pre-filled.
  UpdateEnabled(false);
}

void TScriptPage::SetScript(bool enabled, const std::string& body) {
  // The body goes in before the box is checked, so the toggled handler sees the stored text and
  // pre-fills the default only when that text is empty.
  memo_->setPlainText(FromBytes(body));
  // With scripting off the box stays unchecked even for an enabled record.
  check_->setChecked(enabled && scripting_on_);
  // This call is needed because toggled does not fire when the state is unchanged; when the state
  // did change, on_enabled_changed runs twice with the same value.
  UpdateEnabled(check_->isChecked());
}

bool TScriptPage::Enabled() const { return scripting_on_ && check_->isChecked(); }

std::string TScriptPage::Body() const { return ToBytes(memo_->toPlainText()); }

std::string TScriptPage::CheckSource() const {
  // Example: body "return dValue;" gives the driver script, a newline, the header, then "\n{return
  // dValue;\n}", which keeps the body off the lines of the header and the braces.
  return driver_script_ + "\n" + ScriptFunctionHeader(function_, "") + "\n{" + Body() + "\n}";
}

void TScriptPage::UpdateEnabled(bool checked) {
  // Only an empty memo is pre-filled, so text the user typed survives unchecking and checking the
  // box again.
  if (checked && memo_->toPlainText().isEmpty()) memo_->setPlainText(FromBytes(DefaultScriptBody(function_)));
  header_->setEnabled(checked);
  open_brace_->setEnabled(checked);
  memo_->setEnabled(checked);
  close_brace_->setEnabled(checked);
  if (on_enabled_changed) on_enabled_changed(checked);
}

// An unchecked page passes without compiling. A blank body returns whatever fail returns, while a
// compile error always returns false after the engine's text is shown.
bool TScriptPage::Validate(const std::function<bool(QWidget*)>& fail) {
  if (!Enabled()) return true;
  if (IsBlank(Body())) return fail(memo_);
  std::string error;
  if (!CheckScript(CheckSource(), error)) {
    fail(memo_);
    gui::ShowError(this, FromBytes(error));
    return false;
  }
  return true;
}

TScriptTestPage::TScriptTestPage(const TScriptPage& script, const QString& name, Runner runner, QWidget* parent)
    : QWidget(parent), script_(script), runner_(std::move(runner)) {
  auto* layout = new QVBoxLayout(this);
  inputs_ = new QFormLayout();
  layout->addLayout(inputs_);
  test_button_ = new QPushButton(QStringLiteral("Test"), this);
  test_button_->setObjectName(name + QStringLiteral("TestButton"));
  auto* row = new QHBoxLayout();
  row->addWidget(test_button_);
  row->addStretch(1);
  layout->addLayout(row);
  auto* result_label = new QLabel(QStringLiteral("Result"), this);
  layout->addWidget(result_label);
  result_ = new QPlainTextEdit(this);
  result_->setObjectName(name + QStringLiteral("TestResult"));
  result_->setReadOnly(true);
  result_->setTabChangesFocus(true);
  result_label->setBuddy(result_);
  layout->addWidget(result_, 1);
  connect(test_button_, &QPushButton::clicked, this, [this]() { RunTest(); });
}

TScriptTestPage::~TScriptTestPage() = default;

void TScriptTestPage::PrepareHost() {
  // The old host is dropped first, so after a failed creation or compile host_ stays empty and the
  // next RunTest tries again.
  host_.reset();
  std::string error;
  std::unique_ptr<TScriptHost> host = TScriptHost::Create(error);
  if (!host || !host->AddCode(script_.CheckSource(), error)) {
    gui::ShowError(this, FromBytes(error));
    return;
  }
  host_ = std::move(host);
}

void TScriptTestPage::RunTest() {
  // A failed preparation has already shown its error box, so the second check just returns.
  if (!host_) PrepareHost();
  if (!host_) return;
  std::string result, error;
  if (!runner_(*host_, result, error)) {
    gui::ShowError(this, FromBytes(error));
    return;
  }
  // The result box changes only on success; a failed run leaves the previous result in view.
  result_->setPlainText(FromBytes(result));
}

void AddScriptPages(QTabWidget* tabs, TScriptPage* script, const QString& script_title, TScriptTestPage* test,
                    const QString& test_title) {
  const int script_index = tabs->addTab(script, script_title);
  const int test_index = tabs->addTab(test, test_title);
  // Initial visibility is taken from the current state, which is why SetScript must already have
  // run.
  tabs->setTabVisible(script_index, script->ScriptingOn());
  tabs->setTabVisible(test_index, script->Enabled());
  // The tab index is looked up on each call rather than captured, so it stays right if tabs move.
  // Switching to the test tab also fires currentChanged below, which prepares its host.
  script->on_enabled_changed = [tabs, test](bool checked) {
    const int index = tabs->indexOf(test);
    tabs->setTabVisible(index, checked);
    if (checked) tabs->setCurrentIndex(index);
  };
  QObject::connect(tabs, &QTabWidget::currentChanged, test, [tabs, test](int index) {
    // Each visit recompiles the memo as it stands, so edits made on the script tab reach the test.
    if (tabs->widget(index) == test) test->PrepareHost();
  });
}

}  // namespace telvar::dialogs
