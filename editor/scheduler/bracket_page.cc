/*
 * Turns the model's dates and times into Qt date and time fields for one bracket, and reports the
 * user's edits back in model units. The constructor lays out the six fields and connects each one
 * to a signal. Dates leave as whole days counted from kDayZero, and times leave as fractions of
 * kMsPerDay. Show() writes a bracket into the fields while their signals are blocked, so nothing
 * is reported back. It also records the times it showed, so that leaving a time field unchanged
 * emits nothing. Trigger mode only renames the check box and locks the end time.
 */
#include "editor/scheduler/bracket_page.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimeEdit>

#include "core/schedule/schedule.h"

namespace telvar::editor {
namespace {

// Day 0 of the model's date numbers. The date signal sends the field's day distance from here, and
// Show() adds a bracket's day number back to it.
const QDate kDayZero(1899, 12, 30);

// Only the millisecond part that SplitDayTime yields is used, counted from midnight, so any
// whole-day part of the value is dropped.
QTime TimeFromFraction(double time_of_day) {
  return QTime(0, 0).addMSecs(static_cast<int>(SplitDayTime(time_of_day).ms));
}

double FractionFromTime(const QTime& time) {
  // With kMsPerDay holding a day's milliseconds, 06:00 (21,600,000 ms) gives 0.25.
  return static_cast<double>(time.msecsSinceStartOfDay()) / static_cast<double>(kMsPerDay);
}

// The stretch keeps the field and its unit label together at the left, instead of spreading them
// over the form's width.
QWidget* WithUnit(QWidget* field, const QString& unit) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(field);
  layout->addWidget(new QLabel(unit));
  layout->addStretch();
  return row;
}

}  // namespace

TBracketPage::TBracketPage(QWidget* parent)
    : QWidget(parent),
      enable_(new QCheckBox(tr("Enable time bracket"))),
      start_date_(new QDateEdit),
      start_time_(new QTimeEdit),
      end_time_(new QTimeEdit),
      duration_(new QSpinBox),
      frequency_(new QSpinBox) {
  start_date_->setCalendarPopup(true);
  start_date_->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
  start_time_->setDisplayFormat(QStringLiteral("hh:mm"));
  end_time_->setDisplayFormat(QStringLiteral("hh:mm"));
  // QSpinBox clamps values to these ranges, so Show() displays a bracket value outside them at the
  // nearest bound.
  duration_->setRange(1, 7);
  frequency_->setRange(1, 12);
  // Values count once typed in full (or stepped), not digit by digit.
  for (QAbstractSpinBox* field :
       std::initializer_list<QAbstractSpinBox*>{start_date_, start_time_, end_time_, duration_, frequency_})
    field->setKeyboardTracking(false);

  auto* form = new QFormLayout(this);
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  form->addRow(enable_);
  form->addRow(tr("Starting at date"), start_date_);
  auto* times = new QWidget;
  auto* times_layout = new QHBoxLayout(times);
  times_layout->setContentsMargins(0, 0, 0, 0);
  times_layout->addWidget(start_time_);
  times_layout->addSpacing(12);
  times_layout->addWidget(new QLabel(tr("End time")));
  times_layout->addWidget(end_time_);
  times_layout->addStretch();
  form->addRow(tr("Start time"), times);
  form->addRow(tr("Period length"), WithUnit(duration_, tr("Day(s)")));
  form->addRow(tr("Period frequency"), WithUnit(frequency_, tr("Week(s)")));

  connect(enable_, &QCheckBox::toggled, this, &TBracketPage::enabledChanged);
  // For example, the day after kDayZero is sent as 1.0.
  connect(start_date_, &QDateEdit::dateChanged, this,
          [this](const QDate& date) { emit startDateChanged(static_cast<double>(kDayZero.daysTo(date))); });
  // Times are checked against each other once the user has finished typing;
  // half-typed values would be refused on the way.
  connect(start_time_, &QTimeEdit::editingFinished, this, [this] {
    // shown_start_ changes only in Show(). Once the window applies an edit and shows the model's
    // answer, retyping that same time is no longer an edit.
    if (shown_start_ != start_time_->time()) emit startTimeChanged(FractionFromTime(start_time_->time()));
  });
  connect(end_time_, &QTimeEdit::editingFinished, this, [this] {
    if (shown_end_ != end_time_->time()) emit endTimeChanged(FractionFromTime(end_time_->time()));
  });
  // Because keyboard tracking is off, this fires for a finished entry or a step, not for each
  // digit.
  connect(duration_, &QSpinBox::valueChanged, this, &TBracketPage::durationChanged);
  connect(frequency_, &QSpinBox::valueChanged, this, &TBracketPage::frequencyChanged);
}

void TBracketPage::Show(const TTimeBracket& bracket, bool trigger_mode, bool editable) {
  // The blockers release at return. Without them, every set below would be reported as a user
  // edit, and the model's own answer would be echoed back.
  const QSignalBlocker b1(enable_), b2(start_date_), b3(start_time_), b4(end_time_), b5(duration_), b6(frequency_);
  enable_->setText(trigger_mode ? tr("Enable repetitive trigger") : tr("Enable time bracket"));
  enable_->setChecked(bracket.enabled);
  // Only the whole-day part of the start is shown here; the time parts go to the two time fields.
  start_date_->setDate(kDayZero.addDays(SplitDayTime(bracket.start).day));
  const QTime start = TimeFromFraction(TimeOf(bracket.start));
  const QTime end = TimeFromFraction(TimeOf(bracket.end));
  start_time_->setTime(start);
  end_time_->setTime(end);
  // The times are stored as they were converted for display, so the editingFinished handlers
  // compare against exactly what the fields hold.
  shown_start_ = start;
  shown_end_ = end;
  duration_->setValue(bracket.duration);
  frequency_->setValue(bracket.frequency);
  // end_time_ is left out of this list because its state also depends on trigger_mode.
  for (QWidget* field : std::initializer_list<QWidget*>{enable_, start_date_, start_time_, duration_, frequency_})
    field->setEnabled(editable);
  // In trigger mode the end time follows the start time, so it stays locked even on an editable
  // page.
  end_time_->setEnabled(editable && !trigger_mode);
}

}  // namespace telvar::editor
