/*
 * Reasons are checked and remembered under the mutex, and the line is written after the mutex is
 * released, so a slow writer never blocks other reporters.
 */
#include "engine/error_once_log.h"

#include <exception>

#include "platform/system_log.h"

namespace telvar {

std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

TErrorOnceLog::TErrorOnceLog(std::string place, Writer writer) : place_(std::move(place)), writer_(std::move(writer)) {}

bool TErrorOnceLog::Report(std::string_view reason) {
  {
    std::lock_guard lock(mutex_);
    if (reported_.find(reason) != reported_.end()) return false;
    // With 64 reasons remembered, the 65th new reason empties the set first, so reasons logged
    // earlier can be logged again.
    if (reported_.size() >= kMaxRemembered) reported_.clear();
    reported_.emplace(reason);
  }
  const std::string line = place_ + " failed: " + std::string(reason);
  if (writer_) {
    writer_(line);
  } else {
    platform::WriteSystemLog("telvarengine", platform::LogLevel::kError, line);
  }
  return true;
}

}  // namespace telvar
