/*
 * Registers one configured monitor and then, recursively, each tag of its level sub-tree with a
 * driver binder, handing the ID of every registration the binder refuses to the optional callback;
 * a refusal never stops the remaining registrations.
 */
#include "engine/driver_registration.h"

#include "core/config/key_scheme.h"
#include "core/config/level.h"
#include "core/driver_binder.h"

namespace telvar {
namespace {

// The number of a tag from its ID "<level>/T<n>".
int TagNumber(const std::string& tag_id) {
  // Only the text after the last '/' is numbered; an ID without a slash is numbered whole.
  std::size_t slash = tag_id.rfind('/');
  return IdNumber(slash == std::string::npos ? std::string_view(tag_id) : std::string_view(tag_id).substr(slash + 1));
}

// The path a driver learns a tag under: "L<monitor>/" and the level's code
// path after its first "/".
std::string TagPath(int monitor_number, const TLevel& level) {
  // For monitor 3 and code path "A/B/C" this yields "L3/B/C"; a code path without '/' yields just
  // "L3/".
  const std::string code_path = level.CodePath();
  const std::size_t slash = code_path.find('/');
  std::string path = "L";
  path += std::to_string(monitor_number);
  path += '/';
  if (slash != std::string::npos) path.append(code_path, slash + 1);
  return path;
}

void RegisterTags(TQXDRVDLL& binder, int monitor_number, const TLevel& level, const TRegistrationRefused& refused) {
  for (const auto& tag : level.LevelTags()) {
    // The refusal callback is optional, so a refused tag is reported only when one was given;
    // either way the loop goes on.
    if (!binder.AddMonitorTag(monitor_number, TagNumber(tag->id), tag->properties_document,
                              TagPath(monitor_number, level)) &&
        refused) {
      refused(tag->id);
    }
  }
  // Children are visited depth first after the level's own tags, so every tag below the monitor is
  // registered under the same monitor number.
  for (const auto& child : level.Children()) RegisterTags(binder, monitor_number, *child, refused);
}

}  // namespace

void RegisterMonitorWithDriver(TQXDRVDLL& binder, const TLevel& monitor, const TRegistrationRefused& refused) {
  const int number = IdNumber(monitor.ID());
  // A monitor without a positive number is skipped entirely, its tags included.
  if (number <= 0) return;
  if (!binder.AddMonitor(number, monitor.properties_document) && refused) refused(monitor.ID());
  // Tags are registered even when the binder refused the monitor itself.
  RegisterTags(binder, number, monitor, refused);
}

}  // namespace telvar
