/*
 * Builds the history viewer's window in code and drives each refresh. The constructor installs the
 * default dialogs and builds the widgets. FormCreate then sets the dates from the clock, loads the
 * choices from the INI file and runs a first refresh. A refresh reads the choices from the widgets
 * and saves them, checks the period, writes the report to a fixed file in the temporary folder and
 * loads it into the browser. The browser is hidden at the start of a refresh and shown again only
 * on success. UpdateButtons enables print and save-as from that visibility. Save-as copies the
 * report file, and print prints the browser's content.
 */
#include "history/history_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QStyle>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <fstream>
#include <sstream>

#include "core/datetime.h"
#include "gui/message_boxes.h"
#include "gui/program_ini.h"
#include "history/history_period.h"
#include "history/history_report.h"
#include "platform/text_file.h"
#include "platform/home.h"

namespace telvar::history {
namespace {

// Names the INI file that gui::OpenProgramIni opens for this program.
constexpr std::string_view kProgramName = "telvarhistview";
// The report in the shared temporary folder is the operator's alone.
constexpr unsigned kReportFileMode = 0600;
// Saved copies are readable by others and writable only by the owner, like the command line's
// reports.
constexpr unsigned kSavedFileMode = 0644;

// Only the calendar date is kept; the time of day is dropped.
QDate ToQDate(TDateTime value) {
  const CivilDateTime parts = DecodeDateTime(value);
  return QDate(parts.year, parts.month, parts.day);
}

// Gives midnight of the date; the time field is added later by CheckPeriod.
TDateTime FromQDate(const QDate& date) { return EncodeDate(date.year(), date.month(), date.day()); }

QDateEdit* NewDatePicker(QWidget* parent, const char* name) {
  auto* picker = new QDateEdit(parent);
  picker->setObjectName(QString::fromLatin1(name));
  picker->setCalendarPopup(true);
  // The date written out in full, without the weekday, so the first line
  // of controls fits the window's 1024 pixels.
  picker->setDisplayFormat(QStringLiteral("d MMMM yyyy"));
  return picker;
}

QLineEdit* NewTimeEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  // Digits may be left out; a blank reads as 0 (ParseTimeField).
  edit->setInputMask(QStringLiteral("00:00:00;_"));
  edit->setText(QStringLiteral("00:00:00"));
  // Fits the widget to the width of a full time text, plus a fixed margin for the frame.
  edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 16);
  return edit;
}

// A speed button: its icon and its hint; its text only where the desktop has
// no icon for it.
QToolButton* NewButton(QWidget* parent, const char* name, const QString& text, const QString& hint,
                       const QIcon& icon) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(text);
  button->setToolTip(hint);
  button->setIcon(icon);
  button->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
  button->setAutoRaise(true);
  return button;
}

QCheckBox* NewBox(QWidget* parent, const char* name, const QString& caption) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

// Qt's temporary folder is converted through toStdString, which is UTF-8, into a filesystem path.
std::filesystem::path TemporaryFolder() { return std::filesystem::path(QDir::tempPath().toStdString()); }

}  // namespace

// Members are initialised in their declared order: the database first, then the INI hive, then the
// two paths. A null database is replaced by a default-constructed TDatabaseParams. The dialogs are
// installed before FormCreate's first refresh, so tests can replace them only after construction.
THistoryForm::THistoryForm(std::unique_ptr<TDatabaseParams> database, const platform::Clock& clock,
                           QWidget* parent)
    : QWidget(parent),
      database_(database ? std::move(database) : std::make_unique<TDatabaseParams>()),
      ini_(gui::OpenProgramIni(kProgramName)),
      report_file_(TemporaryFolder() / kReportFileName),
      stylesheet_(platform::ProgramFolder() / kStylesheetName) {
  print_dialog_ = [this](QPrinter& printer) {
    QPrintDialog dialog(&printer, this);
    return dialog.exec() == QDialog::Accepted;
  };
  save_dialog_ = [this] {
    // Suggests the report's file name in the operator's home folder.
    return QFileDialog::getSaveFileName(this, tr("Save as..."), QDir::home().filePath(QString::fromUtf8(kReportFileName)),
                                        tr("HTML files (*.htm *.html);;All files (*)"));
  };
  BuildControls();
  FormCreate(clock);
}

THistoryForm::~THistoryForm() = default;

void THistoryForm::SetPrintDialog(PrintDialog dialog) { print_dialog_ = std::move(dialog); }
void THistoryForm::SetSaveDialog(SaveDialog dialog) { save_dialog_ = std::move(dialog); }

void THistoryForm::BuildControls() {
  setWindowTitle(QStringLiteral("Telvar - History Viewer"));
  resize(1024, 768);

  StartDatePicker = NewDatePicker(this, "StartDatePicker");
  StartTimeEdit = NewTimeEdit(this, "StartTimeEdit");
  EndDatePicker = NewDatePicker(this, "EndDatePicker");
  EndTimeEdit = NewTimeEdit(this, "EndTimeEdit");
  // Captured before any field is marked, so MarkTimeField can always return to the unmarked look.
  normal_time_palette_ = StartTimeEdit->palette();

  GroupByBox = new QComboBox(this);
  GroupByBox->setObjectName(QStringLiteral("GroupByBox"));
  OrderByBox = new QComboBox(this);
  OrderByBox->setObjectName(QStringLiteral("OrderByBox"));
  // Both lists follow HistoryColumns() order, so a list index is exactly the order_by or group_by
  // value.
  for (const THistoryColumn& column : HistoryColumns()) {
    const QString caption = QString::fromUtf8(column.caption.data(), static_cast<qsizetype>(column.caption.size()));
    GroupByBox->addItem(caption);
    OrderByBox->addItem(caption);
  }

  RefreshBtn = NewButton(this, "RefreshBtn", tr("Refresh"), QStringLiteral("Refresh content"),
                         style()->standardIcon(QStyle::SP_BrowserReload));
  printBtn = NewButton(this, "printBtn", tr("Print"), QStringLiteral("Print"),
                       QIcon::fromTheme(QStringLiteral("document-print")));
  saveAsBtn = NewButton(this, "saveAsBtn", tr("Save as..."), QStringLiteral("Save as..."),
                        style()->standardIcon(QStyle::SP_DialogSaveButton));
  // Both stay disabled until a refresh shows a report.
  printBtn->setEnabled(false);
  saveAsBtn->setEnabled(false);

  CBError = NewBox(this, "CBError", QStringLiteral("Error"));
  CBWarning = NewBox(this, "CBWarning", QStringLiteral("Warning"));
  CBHint = NewBox(this, "CBHint", QStringLiteral("Hint"));
  CBOperator = NewBox(this, "CBOperator", QStringLiteral("Operator"));
  CBSupport = NewBox(this, "CBSupport", QStringLiteral("Support"));
  // A single & in a check box caption marks a keyboard shortcut; doubling it shows the ampersand
  // itself.
  CBRandD = NewBox(this, "CBRandD", QStringLiteral("R&&D"));
  CBMan = NewBox(this, "CBMan", QStringLiteral("Management"));

  HistoryBrowser = new QTextBrowser(this);
  HistoryBrowser->setObjectName(QStringLiteral("HistoryBrowser"));
  // A clicked link in the report does not navigate the browser away from it.
  HistoryBrowser->setOpenLinks(false);

  auto* first_line = new QHBoxLayout;
  first_line->addWidget(new QLabel(QStringLiteral("From"), this));
  first_line->addWidget(StartDatePicker);
  first_line->addWidget(StartTimeEdit);
  first_line->addSpacing(8);
  first_line->addWidget(new QLabel(QStringLiteral("To"), this));
  first_line->addWidget(EndDatePicker);
  first_line->addWidget(EndTimeEdit);
  first_line->addSpacing(8);
  first_line->addWidget(new QLabel(QStringLiteral("Group by"), this));
  first_line->addWidget(GroupByBox);
  first_line->addSpacing(8);
  first_line->addWidget(new QLabel(QStringLiteral("Order by"), this));
  first_line->addWidget(OrderByBox);
  first_line->addSpacing(8);
  first_line->addWidget(RefreshBtn);
  first_line->addWidget(printBtn);
  first_line->addWidget(saveAsBtn);
  first_line->addStretch(1);

  auto* second_line = new QHBoxLayout;
  second_line->addWidget(new QLabel(QStringLiteral("Show messages of type"), this));
  second_line->addWidget(CBError);
  second_line->addWidget(CBWarning);
  second_line->addWidget(CBHint);
  second_line->addSpacing(8);
  second_line->addWidget(new QLabel(QStringLiteral("and with category"), this));
  second_line->addWidget(CBOperator);
  second_line->addWidget(CBSupport);
  second_line->addWidget(CBRandD);
  second_line->addWidget(CBMan);
  second_line->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(first_line);
  layout->addLayout(second_line);
  // Stretch factor 1 gives the browser all the spare height.
  layout->addWidget(HistoryBrowser, 1);

  connect(RefreshBtn, &QToolButton::clicked, this, &THistoryForm::RefreshBtnClick);
  connect(printBtn, &QToolButton::clicked, this, &THistoryForm::printBtnClick);
  connect(saveAsBtn, &QToolButton::clicked, this, &THistoryForm::saveAsBtnClick);
}

// TDateTime counts in days, so today + 1 is tomorrow's midnight and the period covers today. The
// first refresh goes through RefreshBtnClick, so its errors appear as a message and the buttons
// are updated.
void THistoryForm::FormCreate(const platform::Clock& clock) {
  const TDateTime today = DateOf(Now(clock));
  StartDatePicker->setDate(ToQDate(today));
  EndDatePicker->setDate(ToQDate(today + 1));
  // ReadChoices keeps the indices within 0..11, so they are valid list indices here.
  SetChoices(ReadChoices(*ini_, gui::kProgramIniSection));
  RefreshBtnClick();
}

void THistoryForm::SetChoices(const THistoryChoices& choices) {
  OrderByBox->setCurrentIndex(choices.order_by);
  GroupByBox->setCurrentIndex(choices.group_by);
  CBError->setChecked(choices.types & kTypeError);
  CBWarning->setChecked(choices.types & kTypeWarning);
  CBHint->setChecked(choices.types & kTypeHint);
  CBOperator->setChecked(choices.categories & kCategoryOperator);
  CBSupport->setChecked(choices.categories & kCategorySupport);
  CBRandD->setChecked(choices.categories & kCategoryRandD);
  CBMan->setChecked(choices.categories & kCategoryManagement);
}

THistoryChoices THistoryForm::Choices() const {
  THistoryChoices choices;
  choices.order_by = OrderByBox->currentIndex();
  choices.group_by = GroupByBox->currentIndex();
  // For example, Error and Hint checked give 1 | 4 = 5.
  choices.types = (CBError->isChecked() ? kTypeError : 0) | (CBWarning->isChecked() ? kTypeWarning : 0) |
                  (CBHint->isChecked() ? kTypeHint : 0);
  choices.categories = (CBOperator->isChecked() ? kCategoryOperator : 0) |
                       (CBSupport->isChecked() ? kCategorySupport : 0) |
                       (CBRandD->isChecked() ? kCategoryRandD : 0) | (CBMan->isChecked() ? kCategoryManagement : 0);
  return choices;
}

// The buttons are updated even after an exception, so they turn off whenever the browser stayed
// hidden.
void THistoryForm::RefreshBtnClick() {
  try {
    Refresh();
  } catch (const std::exception& e) {
    gui::ShowError(this, QString::fromUtf8(e.what()));
  }
  UpdateButtons();
}

void THistoryForm::Refresh() {
  // Hiding first means every early return (bad period, report failure, exception) leaves no stale
  // report on screen.
  HistoryBrowser->hide();
  const THistoryChoices choices = Choices();
  WriteChoices(*ini_, gui::kProgramIniSection, choices);  // a settings file that cannot be written stops nothing

  // displayText keeps the input mask's blank characters. That holds hours, minutes and seconds at
  // positions 0, 3 and 6, where ParseTimeField reads them.
  const TPeriodCheck check = CheckPeriod(FromQDate(StartDatePicker->date()), StartTimeEdit->displayText().toStdString(),
                                         FromQDate(EndDatePicker->date()), EndTimeEdit->displayText().toStdString());
  // Both fields are marked on every refresh, which also clears a red mark from an earlier one.
  MarkTimeField(StartTimeEdit, check.start_time_bad);
  MarkTimeField(EndTimeEdit, check.end_time_bad);
  // Without a period the browser stays hidden, so print and save-as turn off.
  if (!check.period) return;

  const auto failure =
      ProduceHistoryReport(*database_, choices, *check.period, stylesheet_, report_file_, kReportFileMode);
  if (failure) {
    gui::ShowError(this, QString::fromStdString(*failure));
    return;
  }
  ShowReport();
}

// Starts from the saved palette, so a field that is no longer bad loses its red.
void THistoryForm::MarkTimeField(QLineEdit* field, bool bad) {
  QPalette palette = normal_time_palette_;
  if (bad) palette.setColor(QPalette::Base, Qt::red);
  field->setPalette(palette);
}

void THistoryForm::ShowReport() {
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(report_file_.string()));
  // The same address again is only reloaded when asked to.
  if (HistoryBrowser->source() == url)
    HistoryBrowser->reload();
  else
    HistoryBrowser->setSource(url);
  HistoryBrowser->show();
}

void THistoryForm::UpdateButtons() {
  // isHidden reflects the explicit hide() even before the window is first shown, as during the
  // constructor's refresh.
  const bool shown = !HistoryBrowser->isHidden();
  printBtn->setEnabled(shown);
  saveAsBtn->setEnabled(shown);
}

void THistoryForm::printBtnClick() {
  try {
    QPrinter printer(QPrinter::HighResolution);
    // A cancelled dialog prints nothing.
    if (!print_dialog_(printer)) return;
    HistoryBrowser->print(&printer);
  } catch (const std::exception& e) {
    gui::ShowError(this, QString::fromUtf8(e.what()));
  }
}

// The report file is copied byte for byte into the chosen file. When the read fails,
// ReplaceFileContents is not called and error stays empty, which selects the "Cannot read"
// message.
void THistoryForm::saveAsBtnClick() {
  try {
    const QString target = save_dialog_();
    if (target.isEmpty()) return;
    std::ifstream in(report_file_, std::ios::binary);
    std::stringstream report;
    report << in.rdbuf();
    std::string error;
    if (!in || !platform::ReplaceFileContents(target.toStdString(), report.str(), kSavedFileMode, error))
      gui::ShowError(this, QString::fromStdString(error.empty() ? "Cannot read " + report_file_.string() : error));
  } catch (const std::exception& e) {
    gui::ShowError(this, QString::fromUtf8(e.what()));
  }
}

}  // namespace telvar::history
