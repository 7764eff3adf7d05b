/*
 * Decides what each hour cell of a subject's schedule grid shows, and supplies the texts for the
 * grid's headings and information table. TCoverageGrid::Of first marks, for each day column and
 * hour, whether any enabled bracket covers part of that hour. CellState then combines that mark
 * with the subject's manual cell, where a manual on or off wins over coverage. NextManualValue
 * gives the manual value that follows a cell's current one, and Look maps each state to its text,
 * mark and colour.
 */
#include "core/schedule/hour_table.h"

#include <cstdio>

namespace telvar {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string HourMinute(TDateTime t) { return FormatTime(TimeOf(t)).substr(0, 5); }

struct StateLook {
  std::string_view text;
  std::string_view mark;
  std::uint32_t colour;  // 0xRRGGBB
};

// In the order of THourState.
constexpr StateLook kStateLooks[] = {
    {"Hour free", "", 0xFFFFFF},                           // white
    {"Hour scheduled in time bracket", "Sch.", 0xA6DBA0},  // light green
    {"Hour manually scheduled", "M. Sch.", 0x2166AC},      // dark blue
    {"Hour descheduled", "M. Desch.", 0xF4A442},           // orange
};

const StateLook& Look(THourState state) { return kStateLooks[static_cast<std::size_t>(state)]; }

}  // namespace

THourState HourState(std::uint8_t manual_value, bool covered) {
  if (manual_value == kManualOn) return THourState::kManualOn;
  if (manual_value == kManualOff) return THourState::kManualOff;
  return covered ? THourState::kBracket : THourState::kFree;
}

std::string_view HourStateText(THourState state) { return Look(state).text; }
std::string_view HourStateMark(THourState state) { return Look(state).mark; }
std::uint32_t HourStateColour(THourState state) { return Look(state).colour; }

TCoverageGrid TCoverageGrid::Of(const TSubject& subject, std::int64_t first_day) {
  TCoverageGrid grid;
  grid.first_day = first_day;
  for (const TTimeBracket& bracket : subject.brackets) {
    if (!bracket.enabled) continue;
    // Coverage from several brackets is combined: a bit once set stays set. Column c stands for
    // day first_day + c.
    for (int column = 0; column < kManualGridDays; ++column)
      for (int hour = 0; hour < kManualGridHours; ++hour)
        if (bracket.CoversPartOfHour(first_day + column, hour))
          grid.covered[static_cast<std::size_t>(hour)].set(static_cast<std::size_t>(column));
  }
  return grid;
}

THourState CellState(const TSubject& subject, const TCoverageGrid& coverage, int hour, int column) {
  // Manual cells count only while manual.in_use is set; otherwise every cell reads as kManualNone,
  // and its state comes from coverage alone.
  const std::uint8_t value =
      subject.manual.in_use ? subject.manual.cells[static_cast<std::size_t>(hour)][static_cast<std::size_t>(column)]
                            : kManualNone;
  return HourState(value, coverage.Covered(hour, column));
}

std::uint8_t NextManualValue(std::uint8_t value, bool covered) {
  // A covered cell steps through the values 0, 1, 2 and back to 0. An uncovered one only switches
  // between kManualNone and kManualOn, so kManualOff is never reached there.
  if (covered) return static_cast<std::uint8_t>((value + 1) % 3);
  return value == kManualNone ? kManualOn : kManualNone;
}

std::string DayDateText(std::int64_t day) {
  const CivilDateTime date = DecodeDateTime(static_cast<TDateTime>(day));
  char text[16];
  // Two-digit day, the month's short name and the year's last two digits: day 7 of month 3 gives
  // "07-Mar-" followed by those two digits.
  std::snprintf(text, sizeof text, "%02d-%s-%02d", date.day, kMonths[date.month - 1], date.year % 100);
  return text;
}

// DayOfWeek counts from 1, and 1 selects Sunday in this table.
std::string DayNameText(std::int64_t day) { return kWeekdays[DayOfWeek(static_cast<TDateTime>(day)) - 1]; }

std::string HourRowText(int hour) { return "Hour: " + std::to_string(hour); }

std::string BracketTitle(int index, bool trigger_mode) {
  // index is zero-based while titles count from 1, so index 0 gives "Bracket 1" or, in trigger
  // mode, "Rep. trig 1".
  return (trigger_mode ? "Rep. trig " : "Bracket ") + std::to_string(index + 1);
}

std::vector<std::vector<std::string>> SubjectInformation(const TSubject& subject) {
  std::vector<std::vector<std::string>> rows = {
      {"ID:", subject.id},
      {"Name:", subject.name},
      {"Mode:", subject.trigger_mode ? "TRIGGER" : "NORMAL"},
      {"Profile", subject.is_profile ? "YES" : "NO"},
      {"Linked:", subject.linked_to},
      {"", "", "Start\ndate:", "Start\ntime", "End\ntime", "Duration:\n(Days)", "Frequency\n(Weeks)"},
  };
  // Every bracket gets a row, enabled or not, with its seven cells in the order of the header row
  // above.
  for (int k = 0; k < kScheduleBrackets; ++k) {
    const TTimeBracket& bracket = subject.brackets[static_cast<std::size_t>(k)];
    rows.push_back({BracketTitle(k, subject.trigger_mode), bracket.enabled ? "Enabled" : "Disabled",
                    FormatDate(DateOf(bracket.start)), HourMinute(bracket.start), HourMinute(bracket.end),
                    std::to_string(bracket.duration), std::to_string(bracket.frequency)});
  }
  return rows;
}

}  // namespace telvar
