#pragma once
// The hour table of the schedule editor: 84 days from today (columns) by 24
// hours (rows), each cell in one of four states, and the texts and colours
// the window, the printout and the exported workbook show for it.
//
// Contract: plain values and pure functions, no window library; safe from any
// thread. Day columns count from the subject's manual grid base day, which the
// editor keeps at today (TManualGrid::Rebase).
#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/schedule/schedule.h"

namespace telvar {

enum class THourState : std::uint8_t { kFree, kBracket, kManualOn, kManualOff };

inline constexpr std::array<THourState, 4> kHourStates = {THourState::kFree, THourState::kBracket,
                                                          THourState::kManualOn, THourState::kManualOff};

// A manual value decides; without one the coverage by an enabled bracket does.
THourState HourState(std::uint8_t manual_value, bool covered);
// "Hour free", "Hour scheduled in time bracket", "Hour manually scheduled",
// "Hour descheduled".
std::string_view HourStateText(THourState state);
// Cell marks of the printout and the workbook: "", "Sch.", "M. Sch.", "M. Desch.".
std::string_view HourStateMark(THourState state);
// Fill colour as 0xRRGGBB. Told apart by lightness too, not by hue alone.
std::uint32_t HourStateColour(THourState state);

// Which cells a subject's enabled brackets reach into: covered[hour][column],
// column 0 being first_day.
struct TCoverageGrid {
  std::int64_t first_day = 0;
  std::array<std::bitset<kManualGridDays>, kManualGridHours> covered{};

  static TCoverageGrid Of(const TSubject& subject, std::int64_t first_day);
  bool Covered(int hour, int column) const {
    return covered[static_cast<std::size_t>(hour)][static_cast<std::size_t>(column)];
  }
};

// The state of a cell of the subject's table (its manual grid and coverage
// must share the first day).
THourState CellState(const TSubject& subject, const TCoverageGrid& coverage, int hour, int column);

// The next manual value when a cell is clicked: a covered cell steps
// none → off → on → none; an uncovered one toggles none ↔ on (a leftover
// "off" returns to none).
std::uint8_t NextManualValue(std::uint8_t value, bool covered);

// Column headers: the date "dd-MMM-yy" ("03-Jan-24") and the weekday
// ("Wednesday"), in English like every text of the system. Row headers:
// "Hour: 0" to "Hour: 23".
std::string DayDateText(std::int64_t day);
std::string DayNameText(std::int64_t day);
std::string HourRowText(int hour);

// "Bracket 1" .. "Bracket 8", or in trigger mode "Rep. trig 1" ...
std::string BracketTitle(int index, bool trigger_mode);

// The subject information of the printed legend and the workbook, as rows of
// cells: ID, name, mode, profile and link; a header row and one row per
// bracket (title, "Enabled"/"Disabled", start date, start time, end time,
// duration, frequency).
std::vector<std::vector<std::string>> SubjectInformation(const TSubject& subject);

}  // namespace telvar
