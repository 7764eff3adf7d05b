#pragma once
// One bracket's page of the schedule editor: enable, starting date, daily
// start and end time ("hh:mm"), period length in days and frequency in weeks.
// It only reports what the user changed; the window applies it to the model
// and shows the model's answer again with Show().
//
// Main thread only.
#include <QTime>
#include <QWidget>

class QCheckBox;
class QDateEdit;
class QSpinBox;
class QTimeEdit;

namespace telvar {
struct TTimeBracket;
}

namespace telvar::editor {

class TBracketPage final : public QWidget {
  Q_OBJECT
 public:
  explicit TBracketPage(QWidget* parent = nullptr);

  // Shows the bracket without reporting it as a change. In trigger mode the
  // check box reads "Enable repetitive trigger" and the end time follows the
  // start time; `editable` false (a subject linked to a profile) shows the
  // bracket read-only.
  void Show(const TTimeBracket& bracket, bool trigger_mode, bool editable);

  QCheckBox* EnableBox() const { return enable_; }
  QDateEdit* StartDateEdit() const { return start_date_; }
  QTimeEdit* StartTimeEdit() const { return start_time_; }
  QTimeEdit* EndTimeEdit() const { return end_time_; }
  QSpinBox* DurationBox() const { return duration_; }
  QSpinBox* FrequencyBox() const { return frequency_; }

 signals:
  void enabledChanged(bool enabled);
  // Days since 1899-12-30 (a TDateTime without time of day).
  void startDateChanged(double date);
  // Times of day as fractions of a day; reported when editing is finished.
  void startTimeChanged(double time_of_day);
  void endTimeChanged(double time_of_day);
  void durationChanged(int days);
  void frequencyChanged(int weeks);

 private:
  QCheckBox* enable_;
  QDateEdit* start_date_;
  QTimeEdit* start_time_;
  QTimeEdit* end_time_;
  QSpinBox* duration_;
  QSpinBox* frequency_;
  // The times last shown: leaving a field unchanged is no edit.
  QTime shown_start_;
  QTime shown_end_;
};

}  // namespace telvar::editor
