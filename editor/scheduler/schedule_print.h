#pragma once
// Printing of the schedule editor: the hour table (landscape, four weeks a
// page) and the legend of the subject information (ID, name, mode, profile,
// link, the eight brackets and the colours of the cell states).
//
// Main thread only (QPainter on a paint device). The painting functions draw
// into any area, so a test can render them to an image.
#include <QRectF>

#include "core/schedule/hour_table.h"

class QPainter;
class QPrinter;

namespace telvar::editor {

inline constexpr int kPrintedDaysPerPage = 28;

// Draws the columns [first_column, first_column + columns) of the hour table.
void PaintHourTable(QPainter& painter, const QRectF& area, const TSubject& subject, const TCoverageGrid& coverage,
                    int first_column, int columns);
void PaintSubjectLegend(QPainter& painter, const QRectF& area, const TSubject& subject);

// False when the printer cannot be painted on (no such printer, a file that
// cannot be written).
bool PrintHourTable(QPrinter& printer, const TSubject& subject, const TCoverageGrid& coverage);
bool PrintSubjectLegend(QPrinter& printer, const TSubject& subject);

}  // namespace telvar::editor
