#pragma once
// `TTelvarRegistry`: the window settings of the current user, kept in the user
// hive under "Software\QARN\qarnTelvar" (the stand-in of the registry key of
// the current user).
//
// Whether the settings can be written is tested once, at construction, the way
// the window programs always did: write the integer "WriteTest" = 777 and
// remove it again; any failure means read-only. A read-only store is still
// read; writes to it do nothing and answer false. Every value is read on its
// own: a missing or unreadable value takes the caller's default.
//
// Not thread-safe; a window program uses it on its main thread.
#include <memory>
#include <string>
#include <string_view>

#include "platform/hive.h"

namespace telvar::gui {

class TTelvarRegistry {
 public:
  // The current user's hive (platform::OpenUserHive()).
  TTelvarRegistry();
  // A given hive (tests; a program with its own settings key). Not owned.
  explicit TTelvarRegistry(platform::SettingsHive& hive,
                           std::string_view section = platform::kTelvarSection);

  bool Writable() const { return writable_; }

  long long ReadInteger(std::string_view name, long long default_value) const;
  // Booleans are kept as 0 and 1; any other whole number reads as true.
  bool ReadBool(std::string_view name, bool default_value) const;
  std::string ReadString(std::string_view name, std::string_view default_value) const;

  bool WriteInteger(std::string_view name, long long value);
  bool WriteBool(std::string_view name, bool value);
  bool WriteString(std::string_view name, std::string_view value);

 private:
  bool TestWritable();

  std::unique_ptr<platform::SettingsHive> owned_;
  platform::SettingsHive* hive_;
  std::string section_;
  bool writable_ = false;
};

}  // namespace telvar::gui
