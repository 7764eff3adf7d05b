#pragma once
// TScheduler: the schedule editor window. It shows one subject of a schedule
// list (TSchedulerModel, whose methods it offers as its own): the hour table
// of the next 84 days, the eight bracket pages, the profile controls, Reset,
// Export, Print table, Print legend and Close.
//
// How a program uses it (the properties editor does exactly this):
//   TScheduler scheduler(parent);
//   scheduler.SetWorkMode(kScheduleMode);
//   scheduler.LoadSchedule(text);                 // std::string
//   if (scheduler.FindSubjectIndex(id) < 0) scheduler.AddSubject(id, name);
//   if (scheduler.VisualizeSchedule(id, caption) == 1) { ... }
//   scheduler.SaveSchedule(text);                 // writes into the string
//   if (scheduler.IsChanged()) { ... enable Apply ... }
//
// Contract:
// - Main thread only. The clock must outlive the window; the default is the
//   system clock.
// - Every model error is kept as the last error; while the window is visible
//   it is also shown in a warning box titled "Scheduler" (gui/message_boxes.h,
//   so tests answer it).
// - Closing (Close, Escape, the window's close button) with edits asks "Do you
//   want to save changes!": Yes writes the working copy into the list and
//   ends with 1, No drops the edits and ends with 0, Cancel keeps the window.
// - While a subject is open a timer steps the model every 6 s (Tick): the
//   events of trigger mode while hidden, a new day's table while shown.
#include <QDialog>
#include <QModelIndex>
#include <QString>
#include <functional>
#include <string_view>

#include "core/schedule/scheduler_model.h"
#include "platform/clock.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPrinter;
class QPushButton;
class QTabWidget;
class QTimer;

namespace telvar::editor {
class TBracketPage;
class THourTableModel;
class THourTableView;
}  // namespace telvar::editor

namespace telvar {

enum class TExportType { kExcel, kCsv };

class TScheduler : public QDialog, public TSchedulerModel {
  Q_OBJECT
 public:
  static constexpr int kTimerIntervalMs = 6000;

  explicit TScheduler(QWidget* parent = nullptr, const platform::Clock& clock = platform::SystemClock());
  ~TScheduler() override;

  // Opens the subject, shows the window modally with the caption and returns
  // its result: 1 when the changes were accepted, 0 otherwise (also when the
  // subject is unknown: error 11).
  int VisualizeSchedule(std::string_view id, const QString& caption);

  // Export: asks for a file (title "Scheduler", proposing the subject ID +
  // ".xlsx") and writes the opened subject as a workbook, or as CSV when
  // that type is chosen. False when cancelled or failed (a failure beeps).
  // Error 31 without an open subject. Without the window shown, the opened
  // subject is copied into the working copy first.
  bool ExportOpenedSubject();
  bool SaveAsExcel(const QString& file, TExportType type = TExportType::kExcel);
  // Printing, through the print dialog or onto the given printer. Error 31
  // without an open subject.
  bool PrintOpenedSubjectTable();
  bool PrintOpenedSubjectTable(QPrinter& printer);
  bool PrintOpenedSubjectLegend();
  bool PrintOpenedSubjectLegend(QPrinter& printer);

  // The help file the window opens on F1 / Help.
  void SetHelpFile(const QString& file);

  // Tests replace the save dialog: given the proposed name, return the chosen
  // file (empty: cancelled) and the chosen type.
  using ExportFileChooser = std::function<QString(const QString& proposed, TExportType& type)>;
  void SetExportFileChooser(ExportFileChooser chooser) { choose_export_file_ = std::move(chooser); }

  // Parts of the window, for tests.
  editor::THourTableView* HourTable() const { return table_view_; }
  editor::TBracketPage* BracketPage(int k) const { return bracket_pages_[k]; }
  QTabWidget* BracketTabs() const { return bracket_tabs_; }
  QCheckBox* ProfileBox() const { return profile_box_; }
  QCheckBox* LinkBox() const { return link_box_; }
  QComboBox* ProfileChoice() const { return profile_choice_; }
  QLabel* StateLabel() const { return state_label_; }
  QPushButton* ResetButton() const { return reset_button_; }
  QPushButton* CloseButton() const { return close_button_; }

 public slots:
  void reject() override;

 protected:
  bool IsShowing() const override;
  void ErrorRaised(const TSchedError& error) override;
  void OpenedSubjectChanged() override;
  void DayPassed() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildWindow();
  void ConnectBracketPage(int k);
  // Shows the working copy in every control.
  void ShowWorkingCopy();
  void ShowProfileControls();
  void ChooseCells(const QModelIndexList& cells);
  void InspectCell(const QModelIndex& cell);
  void AskReset();
  void ProfileToggled(bool marked);
  void LinkToggled(bool linked);
  void ProfileChosen(int index);
  void OpenHelp();
  bool PrepareOutput();
  // The print dialog, titled "Scheduler"; true when the user chose to print.
  bool ChoosePrinter(QPrinter& printer);

  editor::THourTableModel* table_model_ = nullptr;
  editor::THourTableView* table_view_ = nullptr;
  QLabel* title_label_ = nullptr;
  QLabel* state_label_ = nullptr;
  QTabWidget* bracket_tabs_ = nullptr;
  editor::TBracketPage* bracket_pages_[kScheduleBrackets] = {};
  QCheckBox* profile_box_ = nullptr;
  QCheckBox* link_box_ = nullptr;
  QComboBox* profile_choice_ = nullptr;
  QPushButton* reset_button_ = nullptr;
  QPushButton* help_button_ = nullptr;
  QPushButton* close_button_ = nullptr;
  QTimer* timer_ = nullptr;
  QString help_file_;
  ExportFileChooser choose_export_file_;
};

}  // namespace telvar
