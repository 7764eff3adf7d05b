#pragma once
// What the engine's thread passes do with an exception they catch at their
// boundary (the dispatcher's cycle, a driver thread's pass, a pipe request):
// they go on with the next pass, as they always did, but the reason is
// written to the system log, each distinct reason once per boundary, so a
// fault that repeats every cycle leaves one line and not a flood. This is
// the pattern of the dispatcher's initialisation failures.
//
// Thread-safe; one object per boundary. At most kMaxRemembered distinct
// reasons are remembered, then the memory starts again (a reason may then be
// logged a second time, never without bound).
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace telvar {

// The text of the exception being handled: what() of a std::exception,
// "unknown exception" for anything else. Only inside a catch block.
std::string CurrentExceptionText();

class TErrorOnceLog {
 public:
  using Writer = std::function<void(std::string_view line)>;
  static constexpr std::size_t kMaxRemembered = 64;

  // `place` names the boundary in the line ("dispatcher pass"). Without a
  // writer, lines go to the system log as errors of "telvarengine".
  explicit TErrorOnceLog(std::string place, Writer writer = {});

  // Logs "<place> failed: <reason>" unless this reason was logged before.
  // True when a line was written.
  bool Report(std::string_view reason);
  // Report(CurrentExceptionText()); only inside a catch block.
  bool ReportCurrent() { return Report(CurrentExceptionText()); }

 private:
  const std::string place_;
  const Writer writer_;
  std::mutex mutex_;
  std::set<std::string, std::less<>> reported_;  // guarded by mutex_
};

}  // namespace telvar
