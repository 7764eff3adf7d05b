#pragma once
// THistoryForm: the history viewer's window. The operator picks a period,
// the message types and categories, a column to group by and one to order
// by; a refresh writes the report file (the temporary folder's
// "telvarhistview.htm") and shows it, from where it can be printed or saved.
//
// The widgets only wire the choices to the report (history_report.h) and
// the period check (history_period.h). The choices are kept in the
// program's INI file (section "SETTINGS") on every refresh, also one that
// fails.
//
// Main thread only. The form owns its database object; every refresh opens
// it when it is not open.
#include <QPalette>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>

#include "core/database/database_params.h"
#include "history/history_choices.h"
#include "platform/clock.h"
#include "platform/hive.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPrinter;
class QTextBrowser;
class QToolButton;

namespace telvar::history {

class THistoryForm : public QWidget {
  Q_OBJECT

 public:
  // Runs the start-up: today 00:00:00 to tomorrow 00:00:00 on `clock`, the
  // choices of the INI file, one refresh. A null database means the one of
  // the machine hive. The clock must outlive the form.
  explicit THistoryForm(std::unique_ptr<TDatabaseParams> database = nullptr,
                        const platform::Clock& clock = platform::SystemClock(), QWidget* parent = nullptr);
  ~THistoryForm() override;

  // What the print dialog and the save dialog answer (tests; the defaults
  // show Qt's dialogs). The print dialog sets up the printer and returns
  // false when the operator cancelled; the save dialog returns the chosen
  // file, or an empty text when cancelled.
  using PrintDialog = std::function<bool(QPrinter& printer)>;
  using SaveDialog = std::function<QString()>;
  void SetPrintDialog(PrintDialog dialog);
  void SetSaveDialog(SaveDialog dialog);

  // The report file, fixed when the form is created.
  const std::filesystem::path& ReportFile() const { return report_file_; }

 public slots:
  void RefreshBtnClick();
  void printBtnClick();
  void saveAsBtnClick();

 private:
  void BuildControls();
  void FormCreate(const platform::Clock& clock);
  void SetChoices(const THistoryChoices& choices);
  THistoryChoices Choices() const;
  void Refresh();
  void MarkTimeField(QLineEdit* field, bool bad);
  void ShowReport();
  // Print and save-as are offered exactly when a report is shown.
  void UpdateButtons();

  std::unique_ptr<TDatabaseParams> database_;
  std::unique_ptr<platform::SettingsHive> ini_;
  std::filesystem::path report_file_;
  std::filesystem::path stylesheet_;
  PrintDialog print_dialog_;
  SaveDialog save_dialog_;
  QPalette normal_time_palette_;

  QDateEdit* StartDatePicker = nullptr;
  QLineEdit* StartTimeEdit = nullptr;
  QDateEdit* EndDatePicker = nullptr;
  QLineEdit* EndTimeEdit = nullptr;
  QComboBox* GroupByBox = nullptr;
  QComboBox* OrderByBox = nullptr;
  QToolButton* RefreshBtn = nullptr;
  QToolButton* printBtn = nullptr;
  QToolButton* saveAsBtn = nullptr;
  QCheckBox* CBError = nullptr;
  QCheckBox* CBWarning = nullptr;
  QCheckBox* CBHint = nullptr;
  QCheckBox* CBOperator = nullptr;
  QCheckBox* CBSupport = nullptr;
  QCheckBox* CBRandD = nullptr;
  QCheckBox* CBMan = nullptr;
  QTextBrowser* HistoryBrowser = nullptr;
};

}  // namespace telvar::history
