#pragma once
// The hour table on screen: 84 day columns by 24 hour rows of the schedule
// editor's working copy, coloured by state. A left click (or a selection of
// several cells, or Space on a selection) asks for the cells' manual values to
// be stepped; a right click shows the cell's state text.
//
// Main thread only. The model reads the TSchedulerModel it is given, which
// must outlive it; Refresh() after every change of the working copy.
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTableView>

namespace telvar {
class TSchedulerModel;
}

namespace telvar::editor {

class THourTableModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit THourTableModel(const TSchedulerModel& scheduler, QObject* parent = nullptr);

  // Everything shown may have changed (states, dates, the open subject).
  void Refresh();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // Background: the state's colour; tool tip and the accessible text: the
  // state text.
  QVariant data(const QModelIndex& index, int role) const override;
  // Columns: "dd-MMM-yy" and the weekday; rows: "Hour: h".
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  QString StateText(const QModelIndex& index) const;

 private:
  const TSchedulerModel& scheduler_;
};

// Column headers written upwards, so that 84 days fit on a screen; weekends
// on a grey ground.
class TDayHeaderView final : public QHeaderView {
  Q_OBJECT
 public:
  explicit TDayHeaderView(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override;
};

class THourTableView final : public QTableView {
  Q_OBJECT
 public:
  explicit THourTableView(QWidget* parent = nullptr);

  // Screen position of a cell's centre (for tests and tool tips).
  QPoint CellCentre(int hour, int column) const;

 signals:
  // Cells (row = hour, column = day) whose manual values are to be stepped.
  void cellsChosen(const QModelIndexList& cells);
  void cellInspected(const QModelIndex& cell);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ChooseSelection();
};

}  // namespace telvar::editor
