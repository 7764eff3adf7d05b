/*
 * Draws the hour table and the subject legend with a QPainter into any rectangle, and drives a
 * QPrinter page by page. PaintHourTable derives every size from the area and the font metrics. It
 * draws a title, rotated day headers, hour row headers, and cells coloured and marked by state.
 * PaintSubjectLegend draws five label and value lines, then the bracket table from the
 * SubjectInformation rows after them, then one swatch for each state. PrintHourTable paints
 * kPrintedDaysPerPage columns on each landscape page, and PrintSubjectLegend paints one portrait
 * page. Both painting functions save and restore the painter, so the caller's font and pen
 * survive.
 */
#include "editor/scheduler/schedule_print.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <algorithm>

#include "editor/scheduler/qt_text.h"

namespace telvar::editor {
namespace {

// Same colour source as the on-screen table, so the printout matches the editor.
QColor StateColour(THourState state) { return QColor(QRgb(HourStateColour(state))); }

// White text only on kManualOn cells, black on all others; the workbook export uses the same rule.
QColor TextColourOn(THourState state) { return state == THourState::kManualOn ? Qt::white : Qt::black; }

QRectF PageArea(const QPrinter& printer) {
  // On a QPrinter the painter's origin is the printable area's top-left corner, so only the page
  // rectangle's size in device pixels is needed.
  return QRectF(QPointF(0, 0), printer.pageRect(QPrinter::DevicePixel).size());
}

QFont SizedFont(const QPainter& painter, double points, bool bold = false) {
  // Starts from the painter's current font, so only size and weight change and the family is kept.
  QFont font = painter.font();
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

}  // namespace

void PaintHourTable(QPainter& painter, const QRectF& area, const TSubject& subject, const TCoverageGrid& coverage,
                    int first_column, int columns) {
  // Keeps at least one column and stops at the last grid column. For example, with 84 days,
  // first_column 56 and 28 columns stay at 28, while first_column 70 gets 14.
  columns = std::clamp(columns, 1, kManualGridDays - first_column);
  painter.save();
  const QFont title_font = SizedFont(painter, 10, true);
  const QFont font = SizedFont(painter, 7);
  // Metrics are taken on the painter's device, so widths and heights are in the printer's
  // resolution rather than the screen's.
  const QFontMetricsF title_metrics(title_font, painter.device());
  const QFontMetricsF metrics(font, painter.device());
  const double pad = metrics.height() * 0.3;

  painter.setFont(title_font);
  const QString title = QtText(subject.id) + QStringLiteral(" = ") + QtText(subject.name);
  painter.drawText(QRectF(area.left(), area.top(), area.width(), title_metrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, title);

  painter.setFont(font);
  // The grid begins 1.5 title heights below the area's top, leaving half a line of space under the
  // title.
  const double top = area.top() + title_metrics.height() * 1.5;
  const double row_header = metrics.horizontalAdvance(QStringLiteral("Hour: 23")) + 2 * pad;
  const double day_header = metrics.horizontalAdvance(QStringLiteral("30-Sep-24  Wednesday")) + 2 * pad;
  // The columns share the width left after the row header. For example, 1000 px minus a 60 px
  // header, over 28 columns, gives about 33.6 px each.
  const double cell_width = (area.width() - row_header) / columns;
  // The hours share the height below the day header in the same way.
  const double cell_height = (area.bottom() - top - day_header) / kManualGridHours;
  const double left = area.left() + row_header;
  const double grid_top = top + day_header;
  // A pen of width 0 is cosmetic: one device pixel wide, whatever the printer's resolution.
  const QPen grid_pen(QColor(0x80, 0x80, 0x80), 0);
  // Marks keep the states apart on a black-and-white printout; their font
  // shrinks until the widest fits a cell.
  QFont mark_font = font;
  // The size drops in 0.5 pt steps and stops at 4 pt even if the sample still does not fit. For
  // example, 7 pt becomes 6.5 pt, then 6 pt, and so on.
  while (mark_font.pointSizeF() > 4 &&
         QFontMetricsF(mark_font, painter.device()).horizontalAdvance(QStringLiteral("M. Desch.")) > cell_width - pad)
    mark_font.setPointSizeF(mark_font.pointSizeF() - 0.5);

  for (int c = 0; c < columns; ++c) {
    // Dates count from the coverage's first day plus the absolute column, so page two starts 28
    // days later.
    const std::int64_t day = coverage.first_day + first_column + c;
    const QRectF header(left + c * cell_width, top, cell_width, day_header);
    const int weekday = DayOfWeek(static_cast<TDateTime>(day));
    if (weekday == 1 || weekday == 7) painter.fillRect(header, QColor(0xDD, 0xDD, 0xDD));
    painter.setPen(grid_pen);
    painter.drawRect(header);
    painter.save();
    painter.translate(header.left(), header.bottom());
    painter.rotate(-90);
    painter.setPen(Qt::black);
    // In the rotated frame, the text runs along the header's height (day_header) and is centred
    // across the cell's width.
    painter.drawText(QRectF(pad, 0, day_header - 2 * pad, cell_width), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(DayDateText(day) + "  " + DayNameText(day)));
    painter.restore();
  }
  for (int hour = 0; hour < kManualGridHours; ++hour) {
    const double y = grid_top + hour * cell_height;
    painter.setPen(grid_pen);
    painter.drawRect(QRectF(area.left(), y, row_header, cell_height));
    painter.setPen(Qt::black);
    painter.drawText(QRectF(area.left() + pad, y, row_header - pad, cell_height), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(HourRowText(hour)));
    for (int c = 0; c < columns; ++c) {
      // CellState takes the absolute grid column, not the position on this page.
      const THourState state = CellState(subject, coverage, hour, first_column + c);
      const QRectF cell(left + c * cell_width, y, cell_width, cell_height);
      painter.fillRect(cell, StateColour(state));
      painter.setPen(grid_pen);
      painter.drawRect(cell);
      const QString mark = QtText(HourStateMark(state));
      if (!mark.isEmpty()) {
        // The mark font is swapped in only for the mark, then the regular font is restored for the
        // next row header.
        painter.setFont(mark_font);
        painter.setPen(TextColourOn(state));
        painter.drawText(cell, Qt::AlignCenter, mark);
        painter.setFont(font);
      }
    }
  }
  painter.restore();
}

void PaintSubjectLegend(QPainter& painter, const QRectF& area, const TSubject& subject) {
  painter.save();
  const QFont font = SizedFont(painter, 10);
  const QFont bold = SizedFont(painter, 10, true);
  const QFontMetricsF metrics(bold, painter.device());
  const double line = metrics.height();
  const double pad = line * 0.3;
  const QPen grid_pen(QColor(0x80, 0x80, 0x80), 0);
  // The code reads rows 0 to 4 as label and value pairs, row 5 as the bracket table's header, and
  // every row after it as one bracket.
  const auto rows = SubjectInformation(subject);
  double y = area.top();

  // ID, name, mode, profile, link.
  double label_width = 0;
  // The label column is as wide as the widest label, so all five values start at the same x.
  for (std::size_t r = 0; r < 5; ++r)
    label_width = std::max(label_width, metrics.horizontalAdvance(QtText(rows[r][0])));
  for (std::size_t r = 0; r < 5; ++r) {
    painter.setFont(bold);
    painter.drawText(QRectF(area.left(), y, label_width, line), Qt::AlignLeft | Qt::AlignVCenter, QtText(rows[r][0]));
    painter.setFont(font);
    painter.drawText(QRectF(area.left() + label_width + 2 * pad, y, area.width() - label_width - 2 * pad, line),
                     Qt::AlignLeft | Qt::AlignVCenter, QtText(rows[r][1]));
    y += line * 1.2;
  }
  y += line;

  // The brackets: a header of two lines, then one row each.
  const std::size_t columns = rows[5].size();
  const double first_width = metrics.horizontalAdvance(QStringLiteral("Rep. trig 8")) + 2 * pad;
  // The columns after the first share the remaining width, but none grows beyond seven line
  // heights.
  const double other_width = std::min((area.width() - first_width) / static_cast<double>(columns - 1), line * 7);
  auto column_left = [&](std::size_t c) {
    // Column 0 starts at the area's left edge; column c starts at first_width plus (c-1) other
    // widths.
    return area.left() + (c == 0 ? 0 : first_width + static_cast<double>(c - 1) * other_width);
  };
  auto column_width = [&](std::size_t c) { return c == 0 ? first_width : other_width; };
  for (std::size_t r = 5; r < rows.size(); ++r) {
    const bool header = r == 5;
    // The header row is two lines tall for headers that wrap; bracket rows are one line, and both
    // get padding above and below.
    const double height = header ? 2 * line + 2 * pad : line + 2 * pad;
    painter.setFont(header ? bold : font);
    for (std::size_t c = 0; c < columns; ++c) {
      const QRectF cell(column_left(c), y, column_width(c), height);
      painter.setPen(grid_pen);
      painter.drawRect(cell);
      painter.setPen(Qt::black);
      painter.drawText(cell.adjusted(pad, pad, -pad, -pad), Qt::AlignLeft | Qt::AlignVCenter, QtText(rows[r][c]));
    }
    y += height;
  }
  y += line;

  // The colours of the table.
  painter.setFont(font);
  // Swatches are as wide as the widest mark plus padding, so every mark fits inside its colour.
  const double swatch_width = metrics.horizontalAdvance(QStringLiteral("M. Desch.")) + 2 * pad;
  // One swatch row for each state in kHourStates, showing its colour, its mark and its text.
  for (THourState state : kHourStates) {
    const QRectF swatch(area.left(), y, swatch_width, line + pad);
    painter.fillRect(swatch, StateColour(state));
    painter.setPen(grid_pen);
    painter.drawRect(swatch);
    painter.setPen(TextColourOn(state));
    painter.drawText(swatch, Qt::AlignCenter, QtText(HourStateMark(state)));
    painter.setPen(Qt::black);
    painter.drawText(QRectF(swatch.right() + 2 * pad, y, area.width() - swatch_width - 2 * pad, line + pad),
                     Qt::AlignLeft | Qt::AlignVCenter, QtText(HourStateText(state)));
    y += line + 2 * pad;
  }
  painter.restore();
}

bool PrintHourTable(QPrinter& printer, const TSubject& subject, const TCoverageGrid& coverage) {
  // The orientation is set before begin(), so the first page already uses it.
  printer.setPageOrientation(QPageLayout::Landscape);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // With 84 days and 28 a page, first takes the values 0, 28 and 56, which gives three pages.
  for (int first = 0; first < kManualGridDays; first += kPrintedDaysPerPage) {
    // A new page is requested before every page except the first; if it fails, printing stops and
    // false is returned at once.
    if (first > 0 && !printer.newPage()) return false;
    PaintHourTable(painter, PageArea(printer), subject, coverage, first, kPrintedDaysPerPage);
  }
  // The result of end() becomes the function's result, so a failure when finishing the job is
  // reported too.
  return painter.end();
}

bool PrintSubjectLegend(QPrinter& printer, const TSubject& subject) {
  printer.setPageOrientation(QPageLayout::Portrait);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // The whole legend goes on one page.
  PaintSubjectLegend(painter, PageArea(printer), subject);
  return painter.end();
}

}  // namespace telvar::editor
