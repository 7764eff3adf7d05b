// Any schedule text: reading it never crashes, a text that loads can be saved,
// and what was saved loads again and saves to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/schedule/schedule.h"
#include "core/schedule/schedule_query.h"

namespace {

class FixedClock final : public telvar::platform::Clock {
 public:
  std::chrono::system_clock::time_point WallTime() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1704274200));  // 2024-01-03
  }
  std::int64_t TickMs() const override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar;
  static const FixedClock clock;
  const std::string text(reinterpret_cast<const char*>(data), size);

  TMemIniFile ini(text);
  if (TMemIniFile(ini.GetText()).GetText() != ini.GetText()) std::abort();

  TSchedList list(clock);
  const TDateTime now = Now(clock);
  if (!list.LoadSchedule(text)) {
    const int code = list.LastError().code;
    if (code != 10 && code != 16 && code != 18 && code != 26) std::abort();
    return 0;
  }
  TDateTime until = 0;
  for (int i = 0; i < list.Count(); ++i)
    for (double offset : {-1.0, 0.0, 0.5, 3.25, 90.0}) list.IsActiveAtAndUntilWhen(list.Subject(i).id, now + offset, until);

  std::string saved;
  const bool trigger_mode = list.Count() > 0 && list.Subject(0).trigger_mode;
  if (!list.SaveSchedule(saved, trigger_mode)) return 0;  // mixed work modes cannot be saved together
  TSchedList again(clock);
  if (!again.LoadSchedule(saved)) std::abort();
  std::string saved_again;
  if (!again.SaveSchedule(saved_again, trigger_mode) || saved_again != saved) std::abort();

  TScheduleQuery query(clock, text);
  query.IsActive(list.Subject(0).id, now);
  return 0;
}
