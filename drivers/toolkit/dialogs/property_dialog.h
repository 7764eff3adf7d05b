#pragma once
// What every driver's property dialogs share: an edit opened on the caller's
// buffers of a `_QxDrv_Edit…` export, and the OK sequence that writes them.
//
// Contract for a driver's dialogs module (QX_<NAME>_dialogs.so):
//  - Each of its four exports builds a TEditCall with the Make…Call helper of
//    its kind and hands it to RunEdit with a factory of its dialog. RunEdit
//    reads nothing but the buffers, shows the dialog modally on the calling
//    (main) thread, and returns the result that OK stored, or 0 after Cancel.
//    An exception thrown by the factory or the dialog is shown in an error box
//    with the text of the edit's kind ("Failed to edit monitor properties,
//    Exception: …") and the result is 0 (the tag edit: the value in the type
//    place), every buffer left as it was.
//  - A dialog derives from TPropertyDialog, reads call().document into its
//    property record in its constructor and fills its controls from it. It
//    names the controls that OK checks (Checked), implements Validate
//    (returning Fail(control) for the first one that fails) and Collect (the
//    new document, summary, result and, for a tag, name, type and category).
//  - OK: every checked control loses its red, Validate runs; on success the
//    outputs are written to the buffers, cut to their sizes of
//    core/driver_abi.h without splitting a UTF-8 character, and the dialog
//    closes. Cancel writes nothing.
//  - A non-empty document that the driver would not read (not XML, another
//    driver's) opens the dialog with defaults after a warning box that says so.
//
// Main thread only; needs the QApplication of the program that loaded the
// module (without one, RunEdit returns 0 and writes nothing).
#include <QDialog>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace telvar::dialogs {

enum class EditKind { kDriver, kMonitor, kTag, kRecipient };

// "Failed to edit driver properties, Exception: " and its kin.
QString ExceptionBoxPrefix(EditKind kind);

// One edit: what the export received, and where its outputs go. Null output
// pointers are left alone.
struct TEditCall {
  EditKind kind = EditKind::kDriver;
  std::string identity;         // the driver's document identity ("qx_sms")
  std::string driver_document;  // the driver's document (monitor, tag and recipient edits)
  std::string monitor_document; // the tag's monitor (tag edits)
  int level_depth = 0;          // depth of the level holding the tag (tag edits)
  std::string document;         // the edited object's document as it came in
  std::string tag_name;         // as it came in (tag edits)
  char* properties = nullptr;   // in/out, QXDRV_PROPERTIES_SIZE
  char* summary = nullptr;      // out, QXDRV_SUMMARY_SIZE
  char* tag_name_out = nullptr; // in/out, QXDRV_SUMMARY_SIZE (tag edits)
  int* tag_type = nullptr;      // out (tag edits)
  int* tag_category = nullptr;  // out (tag edits)
};

TEditCall MakeDriverCall(std::string identity, char* driver_properties, char* summary);
TEditCall MakeMonitorCall(std::string identity, const char* driver_properties, char* monitor_properties,
                          char* summary);
TEditCall MakeTagCall(std::string identity, const char* driver_properties, const char* monitor_properties,
                      int level_depth, char* tag_properties, char* tag_summary, char* tag_name, int* tag_type,
                      int* tag_category);
TEditCall MakeRecipientCall(std::string identity, const char* driver_properties, char* recipient_properties,
                            char* summary);

class TPropertyDialog : public QDialog {
 public:
  explicit TPropertyDialog(const TEditCall& call, QWidget* parent = nullptr);
  ~TPropertyDialog() override;

  // The result that OK stored; 0 until then.
  int StoredResult() const { return result_; }

  // The OK sequence. Also what the dialog's OK button does.
  void accept() override;

  // A control turned red by Fail, until the next OK resets it.
  static bool IsMarkedInvalid(const QWidget* control);

 protected:
  struct Output {
    std::string document;
    std::string summary;
    int result = 0;
    // Tag edits only.
    std::string tag_name;
    int type = 0;
    int category = 0;
  };

  const TEditCall& call() const { return call_; }

  // Controls whose colour OK resets before validating.
  void Checked(std::initializer_list<QWidget*> controls);
  void Checked(QWidget* control) { Checked({control}); }
  // The first invalid control: red, its page shown, focused. Returns false,
  // so that Validate can `return Fail(box);`.
  bool Fail(QWidget* control);

  // True when every control is valid; may show boxes (script errors).
  virtual bool Validate() = 0;
  // The outputs from the controls; called only after Validate succeeded.
  virtual Output Collect() = 0;

  // A standard OK (default) / Cancel row, wired to accept and reject.
  QWidget* MakeButtonRow();

 private:
  TEditCall call_;
  std::vector<QWidget*> checked_;
  int result_ = 0;
};

using DialogFactory = std::function<std::unique_ptr<TPropertyDialog>(const TEditCall&)>;

// The factory of a dialog that is built from the edit call alone.
template <typename Dialog>
DialogFactory Factory() {
  return [](const TEditCall& call) { return std::make_unique<Dialog>(call); };
}

// Opens the edit (see the contract above) and returns the export's result.
int RunEdit(const TEditCall& call, const DialogFactory& make) noexcept;

// Shows `page` of the tab widget or stacked widget that holds `control`, at
// every level, so that the control can be seen.
void ShowPageOf(QWidget* control);

// Copies at most size-1 bytes of `text` and a terminator into `buffer`; a cut
// never splits a UTF-8 character. Null buffers are left alone.
void PutText(char* buffer, std::size_t size, const std::string& text);

// Conversions between the byte strings of documents and Qt texts (UTF-8).
QString FromBytes(const std::string& text);
std::string ToBytes(const QString& text);

}  // namespace telvar::dialogs
