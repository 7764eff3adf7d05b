/*
 * Shows the scheduler model's hour grid in a Qt table and turns mouse and key gestures into
 * requests. THourTableModel has a fixed shape of kManualGridHours rows by kManualGridDays columns.
 * It reads each cell's state from the scheduler and gives its colour as the background and its
 * text as the tool tip. Column headers come from the coverage's first day. TDayHeaderView draws
 * those headers rotated upwards, using the model's header background for weekends. THourTableView
 * emits cellsChosen with the selected cells, on a left release or on Space, and clears the
 * selection. A right press emits cellInspected and leaves the selection alone.
 */
#include "editor/scheduler/hour_table_view.h"

#include <QColor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "core/schedule/scheduler_model.h"
#include "editor/scheduler/qt_text.h"

namespace telvar::editor {
namespace {

// Pixel size of each cell, applied to both headers' default section sizes.
constexpr int kCellWidth = 18;
constexpr int kCellHeight = 18;

bool IsWeekend(std::int64_t day) {
  const int weekday = DayOfWeek(static_cast<TDateTime>(day));
  // DayOfWeek 1 or 7 counts as weekend; the printout and the workbook use the same test, so all
  // three grey the same columns.
  return weekday == 1 || weekday == 7;
}

}  // namespace

THourTableModel::THourTableModel(const TSchedulerModel& scheduler, QObject* parent)
    : QAbstractTableModel(parent), scheduler_(scheduler) {}

void THourTableModel::Refresh() {
  // The shape never changes; a reset would also lose the view's place.
  emit dataChanged(index(0, 0), index(kManualGridHours - 1, kManualGridDays - 1));
  emit headerDataChanged(Qt::Horizontal, 0, kManualGridDays - 1);
}

// A flat table: only the invalid root index has rows and columns, and any valid parent has none.
int THourTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kManualGridHours; }

int THourTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kManualGridDays; }

QString THourTableModel::StateText(const QModelIndex& index) const {
  // With no subject open, every cell has no text, and data() gives no colour either.
  if (!index.isValid() || !scheduler_.HasOpenSubject()) return {};
  return QtText(HourStateText(scheduler_.CellState(index.row(), index.column())));
}

QVariant THourTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !scheduler_.HasOpenSubject()) return {};
  const THourState state = scheduler_.CellState(index.row(), index.column());
  switch (role) {
    case Qt::BackgroundRole:
      return QColor(QRgb(HourStateColour(state)));
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
      return QtText(HourStateText(state));
    default:
      return {};
  }
}

QVariant THourTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical) {
    if (role == Qt::DisplayRole) return QString::fromStdString(HourRowText(section));
    return {};
  }
  // Section n is n days after Coverage().first_day; for example, section 5 is five days later.
  const std::int64_t day = scheduler_.Coverage().first_day + section;
  if (role == Qt::DisplayRole) return QString::fromStdString(DayDateText(day) + "  " + DayNameText(day));
  // Only horizontal headers get a background. TDayHeaderView reads it, and weekdays fall back to
  // the palette.
  if (role == Qt::BackgroundRole && IsWeekend(day)) return QColor(0xDD, 0xDD, 0xDD);
  return {};
}

TDayHeaderView::TDayHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionResizeMode(QHeaderView::Fixed);
  setSectionsClickable(false);
}

QSize TDayHeaderView::sizeHint() const {
  // The header's height is the length of a long sample label running upwards, plus 6 px at each
  // end. This matches text_area's offset of 6 and its length of height - 12.
  const int text = fontMetrics().horizontalAdvance(QStringLiteral("30-Sep-24  Wednesday"));
  return {QHeaderView::sizeHint().width(), text + 12};
}

void TDayHeaderView::paintSection(QPainter* painter, const QRect& rect, int logical_index) const {
  // An invalid rectangle or a header without a model paints nothing.
  if (!rect.isValid() || !model()) return;
  painter->save();
  const QVariant ground = model()->headerData(logical_index, orientation(), Qt::BackgroundRole);
  painter->fillRect(rect, ground.isValid() ? ground.value<QColor>() : palette().button().color());
  painter->setPen(palette().mid().color());
  painter->drawLine(rect.topRight(), rect.bottomRight());
  painter->drawLine(rect.bottomLeft(), rect.bottomRight());
  painter->setPen(palette().buttonText().color());
  // The origin moves to the section's bottom-left corner, and the -90° turn makes the text run
  // upwards.
  painter->translate(rect.left(), rect.bottom());
  painter->rotate(-90);
  // In the rotated frame the column's height runs along x, its width along y.
  const QRect text_area(6, 0, rect.height() - 12, rect.width());
  painter->drawText(text_area, Qt::AlignLeft | Qt::AlignVCenter,
                    model()->headerData(logical_index, orientation(), Qt::DisplayRole).toString());
  painter->restore();
}

THourTableView::THourTableView(QWidget* parent) : QTableView(parent) {
  setHorizontalHeader(new TDayHeaderView(this));
  // Sizes after the header is in place: taking it in sets them anew.
  horizontalHeader()->setMinimumSectionSize(kCellWidth);
  horizontalHeader()->setDefaultSectionSize(kCellWidth);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kCellHeight);
  verticalHeader()->setSectionsClickable(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  // Cells are never edited in place; they change only through cellsChosen and a Refresh()
  // afterwards.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setCornerButtonEnabled(false);
  setWordWrap(false);
  // The selection is only the gesture that picks cells; their colours must
  // stay visible while it lasts.
  setStyleSheet(QStringLiteral("QTableView { selection-background-color: rgba(0, 0, 0, 60); }"));
}

QPoint THourTableView::CellCentre(int hour, int column) const {
  return visualRect(model()->index(hour, column)).center();
}

void THourTableView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    // A press outside any cell does nothing and still skips the base handler.
    const QModelIndex cell = indexAt(event->position().toPoint());
    if (cell.isValid()) emit cellInspected(cell);
    return;  // the selection stays as it is
  }
  QTableView::mousePressEvent(event);
}

void THourTableView::mouseReleaseEvent(QMouseEvent* event) {
  // The base handler runs first, so a drag selection is complete before ChooseSelection reads it.
  QTableView::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  ChooseSelection();
  // The style tints the current cell, which would hide the colour the click
  // just gave it.
  if (selectionModel()) selectionModel()->clearCurrentIndex();
}

void THourTableView::keyPressEvent(QKeyEvent* event) {
  // Space consumes the key, so the base class never sees it.
  if (event->key() == Qt::Key_Space) {
    ChooseSelection();
    return;
  }
  QTableView::keyPressEvent(event);
}

void THourTableView::ChooseSelection() {
  if (!selectionModel()) return;
  // The indexes are copied before clearSelection() empties the selection model. With nothing
  // selected, no signal is sent.
  const QModelIndexList cells = selectionModel()->selectedIndexes();
  clearSelection();
  if (!cells.isEmpty()) emit cellsChosen(cells);
}

}  // namespace telvar::editor
