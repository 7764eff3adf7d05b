/*
 * A modal editor window that is at once the Qt dialog and the schedule model it edits, so the
 * table model, the bracket pages and the profile controls all read and change this one object.
 * Each user edit calls a model setter and then ShowWorkingCopy, which redraws every control from
 * the working copy. The model reports back through the overridden hooks: errors, a newly opened
 * subject (which starts or stops the timer) and a new day. Closing goes through reject, which asks
 * whether to save. Export and printing first pass PrepareOutput, which drops unsaved edits while
 * the window is hidden.
 */
#include "editor/scheduler/scheduler.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include "editor/scheduler/bracket_page.h"
#include "editor/scheduler/hour_table_view.h"
#include "editor/scheduler/qt_text.h"
#include "editor/scheduler/schedule_print.h"
#include "editor/scheduler/schedule_workbook.h"
#include "gui/message_boxes.h"

namespace telvar {
namespace {

// Used as the title of every message box, the print dialog and the save dialog; VisualizeSchedule
// replaces only the window title.
const QString kCaption = QStringLiteral("Scheduler");

// The combo box shows "ID=Name", but each item's data holds the bare ID, and findData and
// currentData work on that ID.
QString ProfileEntry(const TSubject& profile) {
  return editor::QtText(profile.id) + QStringLiteral("=") + editor::QtText(profile.name);
}

gui::BoxRequest Question(const QString& text, QMessageBox::StandardButtons buttons,
                         QMessageBox::StandardButton default_button) {
  return {gui::BoxIcon::kQuestion, kCaption, text, buttons, default_button};
}

// No is the default button, so a plain Enter declines the question.
bool AskYesNo(QWidget* parent, const QString& text) {
  return gui::ShowBox(parent, Question(text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)) == QMessageBox::Yes;
}

}  // namespace

// The timer is only configured here; OpenedSubjectChanged starts it once a subject is open. The
// default export chooser is the system save dialog, and SetExportFileChooser replaces it.
TScheduler::TScheduler(QWidget* parent, const platform::Clock& clock)
    : QDialog(parent), TSchedulerModel(clock), timer_(new QTimer(this)) {
  BuildWindow();
  timer_->setInterval(kTimerIntervalMs);
  connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
  choose_export_file_ = [this](const QString& proposed, TExportType& type) {
    const QString excel = tr("Excel workbook (*.xlsx)");
    const QString csv = tr("Comma-separated text (*.csv)");
    QString filter = excel;
    const QString file =
        QFileDialog::getSaveFileName(this, kCaption, proposed, excel + QStringLiteral(";;") + csv, &filter);
    // Only the CSV filter gives CSV; any other selected filter, including one the dialog left
    // unchanged, gives a workbook.
    type = filter == csv ? TExportType::kCsv : TExportType::kExcel;
    return file;
  };
}

TScheduler::~TScheduler() {
  // The table reads the model part of this object, which is gone before
  // QDialog deletes its children: the table goes first.
  timer_->stop();
  // The view goes before the model it displays, so it never refers to a deleted model.
  delete table_view_;
  delete table_model_;
}

void TScheduler::BuildWindow() {
  setWindowTitle(kCaption);
  title_label_ = new QLabel;
  QFont title_font = title_label_->font();
  title_font.setBold(true);
  title_label_->setFont(title_font);
  // Plain text, so an ID containing markup characters is shown literally.
  title_label_->setTextFormat(Qt::PlainText);

  // The table model is handed this object as its data source and is parented to the dialog; the
  // destructor still deletes it explicitly.
  table_model_ = new editor::THourTableModel(*this, this);
  table_view_ = new editor::THourTableView;
  table_view_->setModel(table_model_);
  connect(table_view_, &editor::THourTableView::cellsChosen, this, &TScheduler::ChooseCells);
  connect(table_view_, &editor::THourTableView::cellInspected, this, &TScheduler::InspectCell);

  // The legend of the four states, right under the table.
  auto* legend = new QHBoxLayout;
  // Each state gets a swatch in its colour followed by its text, with fixed spacing between
  // entries; a stretch then pushes the state label to the right end.
  for (THourState state : kHourStates) {
    auto* swatch = new QLabel;
    swatch->setFixedSize(18, 18);
    swatch->setAutoFillBackground(true);
    QPalette palette = swatch->palette();
    // HourStateColour is read as 0xRRGGBB; QColor(QRgb) ignores the alpha byte, so the swatch is
    // opaque.
    palette.setColor(QPalette::Window, QColor(QRgb(HourStateColour(state))));
    swatch->setPalette(palette);
    swatch->setFrameShape(QFrame::Box);
    legend->addWidget(swatch);
    legend->addWidget(new QLabel(editor::QtText(HourStateText(state))));
    legend->addSpacing(16);
  }
  legend->addStretch();
  // Empty until a cell is inspected; InspectCell writes the date, hour and state here.
  state_label_ = new QLabel;
  state_label_->setTextFormat(Qt::PlainText);
  legend->addWidget(state_label_);

  bracket_tabs_ = new QTabWidget;
  // The tab titles start in the non-trigger form; ShowWorkingCopy retitles them for the current
  // work mode.
  for (int k = 0; k < kScheduleBrackets; ++k) {
    bracket_pages_[k] = new editor::TBracketPage;
    bracket_tabs_->addTab(bracket_pages_[k], editor::QtText(BracketTitle(k, false)));
    ConnectBracketPage(k);
  }

  auto* profile_group = new QGroupBox(tr("Profile"));
  profile_box_ = new QCheckBox(tr("Mark this schedule as a profile"));
  link_box_ = new QCheckBox(tr("Link to profile:"));
  profile_choice_ = new QComboBox;
  profile_choice_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  profile_choice_->setMinimumContentsLength(16);
  auto* profile_layout = new QVBoxLayout(profile_group);
  profile_layout->addWidget(profile_box_);
  profile_layout->addWidget(link_box_);
  profile_layout->addWidget(profile_choice_);
  profile_layout->addStretch();
  connect(profile_box_, &QCheckBox::toggled, this, &TScheduler::ProfileToggled);
  connect(link_box_, &QCheckBox::toggled, this, &TScheduler::LinkToggled);
  // activated fires only on a user's choice and not when ShowProfileControls sets the index, so
  // ProfileChosen sees only real choices.
  connect(profile_choice_, &QComboBox::activated, this, &TScheduler::ProfileChosen);

  auto* lower = new QHBoxLayout;
  lower->addWidget(bracket_tabs_, 3);
  lower->addWidget(profile_group, 1);

  reset_button_ = new QPushButton(tr("&Reset"));
  auto* export_button = new QPushButton(tr("&Export"));
  auto* print_table_button = new QPushButton(tr("&Print table"));
  auto* print_legend_button = new QPushButton(tr("Print &legend"));
  help_button_ = new QPushButton(tr("&Help"));
  // Hidden until SetHelpFile gives a non-empty file.
  help_button_->setVisible(false);
  close_button_ = new QPushButton(tr("&Close"));
  close_button_->setAutoDefault(false);
  connect(reset_button_, &QPushButton::clicked, this, &TScheduler::AskReset);
  // Lambdas select the no-argument overloads of the print methods, which a member pointer could
  // not do unambiguously, and they drop the bool results.
  connect(export_button, &QPushButton::clicked, this, [this] { ExportOpenedSubject(); });
  connect(print_table_button, &QPushButton::clicked, this, [this] { PrintOpenedSubjectTable(); });
  connect(print_legend_button, &QPushButton::clicked, this, [this] { PrintOpenedSubjectLegend(); });
  connect(help_button_, &QPushButton::clicked, this, &TScheduler::OpenHelp);
  // Close, Escape and the title bar button all end in reject, so the save question is asked in one
  // place.
  connect(close_button_, &QPushButton::clicked, this, &TScheduler::reject);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {reset_button_, export_button, print_table_button, print_legend_button}) {
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  buttons->addStretch();
  buttons->addWidget(help_button_);
  buttons->addWidget(close_button_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title_label_);
  layout->addWidget(table_view_, 1);
  layout->addLayout(legend);
  layout->addLayout(lower);
  layout->addLayout(buttons);

  // Large enough for all 84 days where the screen allows it.
  const int table_width = table_view_->verticalHeader()->sizeHint().width() +
                          kManualGridDays * table_view_->horizontalHeader()->defaultSectionSize() + 40;
  // The height covers the header, all 24 hour rows, a horizontal scroll bar and 8 pixels of slack.
  // It becomes the table's minimum height so every hour stays visible; the window then adds 320
  // pixels for the controls below.
  const int table_height = table_view_->horizontalHeader()->sizeHint().height() +
                           kManualGridHours * table_view_->verticalHeader()->defaultSectionSize() +
                           table_view_->horizontalScrollBar()->sizeHint().height() + 8;
  table_view_->setMinimumHeight(table_height);
  QSize wanted(table_width, table_height + 320);
  // The wanted size is clamped to the primary screen's available area when there is one; a smaller
  // window scrolls the table sideways.
  if (const QScreen* screen = QApplication::primaryScreen()) wanted = wanted.boundedTo(screen->availableSize());
  resize(wanted);
  ShowWorkingCopy();
}

// After an edit everything is shown again: a refused edit undone, an applied
// one with the fields it moved (the end time of trigger mode) and the table.
void TScheduler::ConnectBracketPage(int k) {
  using editor::TBracketPage;
  TBracketPage* page = bracket_pages_[k];
  // Given a pointer to a model setter, edit returns a slot that calls it with this page's index
  // and the signal's value. For example, durationChanged(5) on page 2 calls SetBracketDuration(2,
  // 5) and then ShowWorkingCopy.
  auto edit = [this, k](auto set) {
    return [this, k, set](auto value) {
      (this->*set)(k, value);
      ShowWorkingCopy();
    };
  };
  connect(page, &TBracketPage::enabledChanged, this, edit(&TScheduler::SetBracketEnabled));
  connect(page, &TBracketPage::startDateChanged, this, edit(&TScheduler::SetBracketStartDate));
  connect(page, &TBracketPage::startTimeChanged, this, edit(&TScheduler::SetBracketStartTime));
  connect(page, &TBracketPage::endTimeChanged, this, edit(&TScheduler::SetBracketEndTime));
  connect(page, &TBracketPage::durationChanged, this, edit(&TScheduler::SetBracketDuration));
  connect(page, &TBracketPage::frequencyChanged, this, edit(&TScheduler::SetBracketFrequency));
}

// Called after every change. The bracket pages are editable only while a subject is open and not
// linked to a profile. The title is blank when no subject is open. The table is refreshed last.
void TScheduler::ShowWorkingCopy() {
  const bool open = HasOpenSubject();
  const bool trigger_mode = WorkMode() == kTriggerMode;
  title_label_->setText(open ? editor::QtText(WorkingCopy().id) : QString());
  for (int k = 0; k < kScheduleBrackets; ++k) {
    bracket_tabs_->setTabText(k, editor::QtText(BracketTitle(k, trigger_mode)));
    bracket_pages_[k]->Show(WorkingCopy().brackets[static_cast<std::size_t>(k)], trigger_mode,
                            open && WorkingCopy().linked_to.empty());
  }
  ShowProfileControls();
  reset_button_->setEnabled(open);
  table_model_->Refresh();
}

void TScheduler::ShowProfileControls() {
  // While the blockers live, setChecked, clear and addItem emit nothing, so redrawing cannot call
  // ProfileToggled, LinkToggled or ProfileChosen and change the model again.
  const QSignalBlocker b1(profile_box_), b2(link_box_), b3(profile_choice_);
  const bool open = HasOpenSubject();
  const TSubject& subject = WorkingCopy();
  profile_box_->setChecked(open && subject.is_profile);
  link_box_->setChecked(open && !subject.linked_to.empty());
  profile_choice_->clear();
  if (open) {
    for (const TSubject* profile : LinkableProfiles())
      profile_choice_->addItem(ProfileEntry(*profile), editor::QtText(profile->id));
    if (!subject.linked_to.empty()) {
      // Qt::MatchFixedString compares without regard to case, so a link spelled in another case
      // still finds its profile.
      int current = profile_choice_->findData(editor::QtText(subject.linked_to), Qt::UserRole, Qt::MatchFixedString);
      if (current < 0) {  // a link the window would not offer, read from a text
        profile_choice_->addItem(editor::QtText(subject.linked_to), editor::QtText(subject.linked_to));
        current = profile_choice_->count() - 1;
      }
      profile_choice_->setCurrentIndex(current);
    }
  }
  profile_box_->setEnabled(open);
  link_box_->setEnabled(open);
  profile_choice_->setEnabled(open);
}

// Each chosen cell is stepped once, in list order, and the table is refreshed once at the end. The
// other controls are not redrawn.
void TScheduler::ChooseCells(const QModelIndexList& cells) {
  for (const QModelIndex& cell : cells) StepManualValue(cell.row(), cell.column());
  table_model_->Refresh();
}

void TScheduler::InspectCell(const QModelIndex& cell) {
  const QString text = table_model_->StateText(cell);
  // The column is the offset from the grid's first day: column 3 is three days after first_day.
  const std::int64_t day = Coverage().first_day + cell.column();
  state_label_->setText(QString::fromStdString(DayDateText(day) + " " + HourRowText(cell.row()) + ": ") + text);
  // The tooltip appears at the cell's centre, converted from viewport coordinates to screen
  // coordinates.
  QToolTip::showText(table_view_->viewport()->mapToGlobal(table_view_->CellCentre(cell.row(), cell.column())), text,
                     table_view_);
}

void TScheduler::AskReset() {
  if (!AskYesNo(this, tr("Accept to reset manually scheduled hours?"))) return;
  // The working copy is reset only after a Yes.
  ResetWorkingCopy();
  ShowWorkingCopy();
}

void TScheduler::ProfileToggled(bool marked) {
  SetProfileMark(marked);
  // Only the profile controls are redrawn; the brackets and the table are unaffected by the mark.
  ShowProfileControls();
}

// Unchecking unlinks without asking. Checking with an empty list raises the no-profile error. A
// declined question leaves the subject unlinked. Every branch ends in ShowWorkingCopy, which
// resets the box to the model, so a refused link unchecks again.
void TScheduler::LinkToggled(bool linked) {
  if (!linked) {
    Unlink();
  } else if (profile_choice_->currentIndex() < 0) {
    Fail(kSchedErrorNoProfileForSubject, "");
  } else if (AskYesNo(this, tr("Do you really want to link?\nExisting time bracket settings will be overwritten!"))) {
    LinkToProfile(profile_choice_->currentData().toString().toStdString());
  }
  ShowWorkingCopy();
}

void TScheduler::ProfileChosen(int index) {
  // Choosing in the list does nothing unless the subject is already linked.
  if (!HasOpenSubject() || WorkingCopy().linked_to.empty() || index < 0) return;
  const std::string chosen = profile_choice_->itemData(index).toString().toStdString();
  // Choosing the current profile again, matched as SameIniName decides, asks nothing.
  if (SameIniName(chosen, WorkingCopy().linked_to)) return;
  if (AskYesNo(this, tr("Do you really want to change profile?\nExisting time bracket settings will be overwritten!")))
    LinkToProfile(chosen);
  // After a declined change, redrawing puts the current link back into the list.
  ShowWorkingCopy();
}

int TScheduler::VisualizeSchedule(std::string_view id, const QString& caption) {
  // An unknown subject returns 0 without showing the window; the model reports the error.
  if (!OpenSubject(id)) return 0;
  setWindowTitle(caption);
  bracket_tabs_->setCurrentIndex(0);
  return exec();
}

// Without changes the window closes with 0. Yes stores the working copy and ends with 1. No drops
// the edits, redraws from the list and ends with 0. Cancel, or any other answer, keeps the window
// open.
void TScheduler::reject() {
  if (!WorkingCopyChanged()) {
    QDialog::reject();
    return;
  }
  switch (gui::ShowBox(this, Question(tr("Do you want to save changes!"),
                                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel))) {
    case QMessageBox::Yes:
      AcceptChanges();
      QDialog::accept();
      break;
    case QMessageBox::No:
      DiscardChanges();
      ShowWorkingCopy();
      QDialog::reject();
      break;
    default:
      break;  // the window stays
  }
}

bool TScheduler::IsShowing() const { return isVisible(); }

// While the window is hidden no box appears; callers then read the last error instead.
void TScheduler::ErrorRaised(const TSchedError& error) {
  if (isVisible())
    gui::ShowBox(this,
                 {gui::BoxIcon::kWarning, kCaption, editor::QtText(error.text), QMessageBox::Ok, QMessageBox::Ok});
}

void TScheduler::OpenedSubjectChanged() {
  // The timer runs only while a subject is open, so Tick never works without one.
  if (HasOpenSubject())
    timer_->start();
  else
    timer_->stop();
  ShowWorkingCopy();
}

void TScheduler::DayPassed() {
  // While the window is hidden nothing is done here; while shown, the view returns to the first
  // bracket, redraws the new day's grid and beeps.
  if (!isVisible()) return;
  bracket_tabs_->setCurrentIndex(0);
  ShowWorkingCopy();
  QApplication::beep();
}

void TScheduler::keyPressEvent(QKeyEvent* event) {
  // F1 opens help only once a help file is set; otherwise the key gets the dialog's usual
  // handling.
  if (event->key() == Qt::Key_F1 && !help_file_.isEmpty()) {
    OpenHelp();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TScheduler::SetHelpFile(const QString& file) {
  help_file_ = file;
  help_button_->setVisible(!file.isEmpty());
}

void TScheduler::OpenHelp() {
  // The file is opened with whatever application the desktop associates with it.
  if (!help_file_.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(help_file_));
}

// Export and printing work on the working copy; without the window it is the
// opened subject as it stands in the list.
bool TScheduler::PrepareOutput() {
  // Each public output method calls this itself, so the printer overloads also check for an open
  // subject.
  if (!HasOpenSubject()) return Fail(kSchedErrorNoOpenSubject, "");
  if (!isVisible()) DiscardChanges();
  return true;
}

bool TScheduler::ExportOpenedSubject() {
  if (!PrepareOutput()) return false;
  TExportType type = TExportType::kExcel;
  // The proposed name always ends in ".xlsx", even if CSV is chosen afterwards; the type starts as
  // a workbook.
  const QString file = choose_export_file_(editor::QtText(WorkingCopy().id) + QStringLiteral(".xlsx"), type);
  // An empty name means the user cancelled: false, with no error and no beep.
  if (file.isEmpty()) return false;
  return SaveAsExcel(file, type);
}

// Despite its name, this writes CSV when asked. A writer failure beeps and shows the writer's
// message in a box when the window is visible. That message is not passed to the model's error.
bool TScheduler::SaveAsExcel(const QString& file, TExportType type) {
  if (!PrepareOutput()) return false;
  std::string error;
  const std::filesystem::path path = file.toStdString();
  const bool written = type == TExportType::kExcel
                           ? editor::WriteScheduleWorkbook(path, WorkingCopy(), Coverage(), error)
                           : editor::WriteScheduleCsv(path, WorkingCopy(), Coverage(), error);
  if (written) return true;
  QApplication::beep();
  if (isVisible())
    gui::ShowBox(this, {gui::BoxIcon::kWarning, kCaption, editor::QtText(error), QMessageBox::Ok, QMessageBox::Ok});
  return false;
}

bool TScheduler::ChoosePrinter(QPrinter& printer) {
  QPrintDialog dialog(&printer, this);
  dialog.setWindowTitle(kCaption);
  return dialog.exec() == QDialog::Accepted;
}

// The subject is checked before the print dialog opens, so no dialog appears without a subject;
// the overload then checks again.
bool TScheduler::PrintOpenedSubjectTable() {
  QPrinter printer;
  return PrepareOutput() && ChoosePrinter(printer) && PrintOpenedSubjectTable(printer);
}

bool TScheduler::PrintOpenedSubjectTable(QPrinter& printer) {
  return PrepareOutput() && editor::PrintHourTable(printer, WorkingCopy(), Coverage());
}

bool TScheduler::PrintOpenedSubjectLegend() {
  QPrinter printer;
  return PrepareOutput() && ChoosePrinter(printer) && PrintOpenedSubjectLegend(printer);
}

bool TScheduler::PrintOpenedSubjectLegend(QPrinter& printer) {
  return PrepareOutput() && editor::PrintSubjectLegend(printer, WorkingCopy());
}

}  // namespace telvar
