#pragma once
// The script pages of the property dialogs (monitor pre-process, recipient
// format and reply, actuator output) and their test pages.
//
// A script page shows an enable box, the header the driver will generate for
// the function (made with an empty owner name), "{", the body memo and "}".
// It is shown only when scripting is on in the driver document; its box is
// checked when the object's script is enabled and scripting is on. Checking
// the box enables the memo, pre-fills an empty one with the function's
// default body ("return sIncomingMessage;", "return sOutputMessage;",
// "return dValue;") and shows the test page.
//
// On OK (Validate) a checked page needs a body that is not blank, and the
// driver script, "\n", the header, "\n{", the body and "\n}" must compile in
// a fresh script host; otherwise the memo turns red, its page is shown and the
// script engine's text is shown in an error box.
//
// A test page makes a fresh script host with that same text whenever it
// becomes the current page (a failure is shown in a box); its "Test" button
// runs the dialog's test on that host and shows the outcome in the read-only
// result box, or the error in a box.
//
// Object names: <name>Check, <name>Header, <name>Memo on the script page;
// <name>TestButton, <name>TestResult on its test page.
//
// Main thread only; pages are owned by their Qt parents.
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "drivers/toolkit/script_host.h"

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace telvar::dialogs {

class TPropertyDialog;

// The body a checked, empty script page is filled with.
std::string DefaultScriptBody(ScriptFunction function);

class TScriptPage : public QWidget {
 public:
  // `scripting_on`: the driver document's master switch; `driver_script` its
  // driver-wide script (compiled ahead of the body).
  TScriptPage(ScriptFunction function, const QString& name, const QString& check_caption, bool scripting_on,
              std::string driver_script, QWidget* parent = nullptr);

  // Fills the page from the object's record.
  void SetScript(bool enabled, const std::string& body);
  // What the record stores: enabled only when scripting is on and the box is
  // checked; the body as written (kept when disabled).
  bool Enabled() const;
  std::string Body() const;

  // The text that OK compiles and the test page runs.
  std::string CheckSource() const;

  // The Validate step of a checked page; `fail` marks the memo (the dialog's
  // Fail). True when the page is unchecked or its script compiles.
  bool Validate(const std::function<bool(QWidget*)>& fail);

  bool ScriptingOn() const { return scripting_on_; }
  QPlainTextEdit* Memo() const { return memo_; }
  QCheckBox* Check() const { return check_; }

  // Called with the box's state whenever it changes.
  std::function<void(bool)> on_enabled_changed;

 private:
  void UpdateEnabled(bool checked);

  ScriptFunction function_;
  bool scripting_on_;
  std::string driver_script_;
  QCheckBox* check_;
  QLabel* header_;
  QLabel* open_brace_;
  QPlainTextEdit* memo_;
  QLabel* close_brace_;
};

class TScriptTestPage : public QWidget {
 public:
  // Runs the test on a host that holds the script page's source: the result
  // text, or false with the error text.
  using Runner = std::function<bool(TScriptHost& host, std::string& result, std::string& error)>;

  TScriptTestPage(const TScriptPage& script, const QString& name, Runner runner, QWidget* parent = nullptr);
  ~TScriptTestPage() override;

  // Where the dialog puts the test's input controls.
  QFormLayout* Inputs() const { return inputs_; }

  // A fresh host with the script page's source; a box tells a failure.
  void PrepareHost();
  // The test button.
  void RunTest();

 private:
  const TScriptPage& script_;
  Runner runner_;
  std::unique_ptr<TScriptHost> host_;
  QFormLayout* inputs_;
  QPushButton* test_button_;
  QPlainTextEdit* result_;
};

// Adds the script page and its test page to `tabs` and keeps their
// visibility as the contract above says: the script page only with scripting
// on, the test page only while the box is checked. The test page prepares its
// host whenever it becomes current. Call it after SetScript (so that opening
// the dialog does not jump to the test page); it takes over the script page's
// on_enabled_changed.
void AddScriptPages(QTabWidget* tabs, TScriptPage* script, const QString& script_title, TScriptTestPage* test,
                    const QString& test_title);

}  // namespace telvar::dialogs
