#pragma once
// The hand-over of a driver module's four dialog exports to its companion
// dialogs module. A driver module does not link the GUI libraries, so a
// headless server needs none: its _QxDrv_Edit… exports load
// "<module>_dialogs.so" from the module's own folder on first use and forward
// to the companion's exports of the same names. The optional edit context
// (_QxDrv_SetEditContext) is forwarded the same way and goes nowhere, quietly,
// when the companion does not take it.
//
// Without the companion, or when it lacks the export, an edit returns 0 (the
// user did not accept anything), leaves every buffer untouched and keeps the
// reason as the last error. A companion that failed to load is tried again on
// the next edit.
//
// A driver module gets all four exports with TELVAR_DIALOG_EXPORTS() in one of
// its source files. Thread-safe: loading is serialised; the dialogs
// themselves run on the caller's (the editor's main) thread.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/driver_abi.h"
#include "platform/module.h"

namespace telvar {

class TDialogsCompanion {
 public:
  // The companion of the driver module file `module_file`
  // ("/opt/telvar/QX_SMS.so" gives "/opt/telvar/QX_SMS_dialogs.so").
  explicit TDialogsCompanion(const std::filesystem::path& module_file);
  ~TDialogsCompanion();
  TDialogsCompanion(const TDialogsCompanion&) = delete;
  TDialogsCompanion& operator=(const TDialogsCompanion&) = delete;

  // The companion of the module this toolkit is linked into; lives until the
  // module is unloaded.
  static TDialogsCompanion& OfThisModule();

  static std::filesystem::path CompanionFile(const std::filesystem::path& module_file);
  const std::filesystem::path& companion_file() const { return companion_file_; }

  // The four exports, forwarded; arguments and results as in core/driver_abi.h.
  int EditDriverProperties(char* driver_properties, char* summary) noexcept;
  int EditMonitorProperties(const char* driver_properties, char* monitor_properties, char* summary) noexcept;
  int EditMonitorTagProperties(const char* driver_properties, const char* monitor_properties, int level_depth,
                               char* tag_properties, char* tag_summary, char* tag_name, int* tag_type,
                               int* tag_category) noexcept;
  int EditRecipientProperties(const char* driver_properties, char* recipient_properties, char* summary) noexcept;

  // The optional context of the next edit, forwarded when the companion takes it.
  void SetEditContext(const char* const* documents, int count) noexcept;

  // Why the last edit could not reach the companion; empty after a forwarded edit.
  std::string LastError() const;

 private:
  // The companion's export `name`, loading the companion when needed; null
  // with the last error set when either is missing (an `optional` export
  // that is missing sets no error).
  void* Find(const char* name, bool optional = false);

  std::filesystem::path companion_file_;
  mutable std::mutex mutex_;
  std::unique_ptr<platform::LoadedModule> module_;  // guarded by mutex_
  std::string last_error_;                          // guarded by mutex_
};

}  // namespace telvar

// Defines a driver module's four dialog exports and the edit context as
// forwards to its companion.
#define TELVAR_DIALOG_EXPORTS()                                                                                    \
  extern "C" QXDRV_EXPORT void _QxDrv_SetEditContext(const char* const* documents, int count) {                  \
    ::telvar::TDialogsCompanion::OfThisModule().SetEditContext(documents, count);                                \
  }                                                                                                              \
  extern "C" QXDRV_EXPORT int _QxDrv_EditDriverProperties(char* driver_properties, char* summary) {               \
    return ::telvar::TDialogsCompanion::OfThisModule().EditDriverProperties(driver_properties, summary);          \
  }                                                                                                              \
  extern "C" QXDRV_EXPORT int _QxDrv_EditMonitorProperties(const char* driver_properties,                       \
                                                           char* monitor_properties, char* summary) {            \
    return ::telvar::TDialogsCompanion::OfThisModule().EditMonitorProperties(driver_properties,                  \
                                                                             monitor_properties, summary);       \
  }                                                                                                              \
  extern "C" QXDRV_EXPORT int _QxDrv_EditMonitorTagProperties(                                                   \
      const char* driver_properties, const char* monitor_properties, int level_depth, char* tag_properties,      \
      char* tag_summary, char* tag_name, int* tag_type, int* tag_category) {                                     \
    return ::telvar::TDialogsCompanion::OfThisModule().EditMonitorTagProperties(                                 \
        driver_properties, monitor_properties, level_depth, tag_properties, tag_summary, tag_name, tag_type,     \
        tag_category);                                                                                           \
  }                                                                                                              \
  extern "C" QXDRV_EXPORT int _QxDrv_EditRecipientProperties(const char* driver_properties,                     \
                                                             char* recipient_properties, char* summary) {        \
    return ::telvar::TDialogsCompanion::OfThisModule().EditRecipientProperties(driver_properties,                \
                                                                               recipient_properties, summary);   \
  }                                                                                                              \
  static_assert(true, "")
