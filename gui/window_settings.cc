/*
 * Wraps one section of a settings hive: either the current user's hive, owned here, or a given one
 * that is not owned. The constructor decides once whether writes are allowed. Reads always go to
 * the hive; writes reach it only when that check passed.
 */
#include "gui/window_settings.h"

namespace telvar::gui {

TTelvarRegistry::TTelvarRegistry()
    : owned_(platform::OpenUserHive()), hive_(owned_.get()), section_(platform::kTelvarSection) {
  writable_ = TestWritable();
}

TTelvarRegistry::TTelvarRegistry(platform::SettingsHive& hive, std::string_view section)
    : hive_(&hive), section_(section) {
  writable_ = TestWritable();
}

// Writable only when writing 777 and then removing it both succeed; a hive that takes the write
// but fails the removal counts as read-only.
bool TTelvarRegistry::TestWritable() {
  constexpr std::string_view kProbe = "WriteTest";
  if (!hive_->WriteInteger(section_, kProbe, 777)) return false;
  return hive_->Remove(section_, kProbe);
}

long long TTelvarRegistry::ReadInteger(std::string_view name, long long default_value) const {
  return hive_->ReadInteger(section_, name).value_or(default_value);
}

// A value that is no whole number takes the default, as in ReadInteger.
bool TTelvarRegistry::ReadBool(std::string_view name, bool default_value) const {
  const auto value = hive_->ReadInteger(section_, name);
  return value ? *value != 0 : default_value;
}

std::string TTelvarRegistry::ReadString(std::string_view name, std::string_view default_value) const {
  return hive_->Read(section_, name).value_or(std::string(default_value));
}

bool TTelvarRegistry::WriteInteger(std::string_view name, long long value) {
  // The writable flag short-circuits, so a read-only store is never written.
  return writable_ && hive_->WriteInteger(section_, name, value);
}

bool TTelvarRegistry::WriteBool(std::string_view name, bool value) {
  return WriteInteger(name, value ? 1 : 0);
}

bool TTelvarRegistry::WriteString(std::string_view name, std::string_view value) {
  return writable_ && hive_->Write(section_, name, value);
}

}  // namespace telvar::gui
