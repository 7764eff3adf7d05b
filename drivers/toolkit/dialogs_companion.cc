/*
 * Loads a driver module's companion dialogs library on first need and forwards each dialog entry
 * point to the function of the same name in it. One instance per module sits in a function-local
 * static reached through OfThisModule, built from the file the module was loaded from. Each
 * forward goes through Find, which under the mutex loads the companion if needed, looks up the
 * symbol, and records and logs a reason when either step fails. The edit methods then return 0 and
 * SetEditContext does nothing. A failed load leaves module_ null, so the next call tries again.
 */
#include "drivers/toolkit/dialogs_companion.h"

#include "platform/home.h"
#include "platform/system_log.h"

namespace telvar {
namespace {

// An address inside the toolkit, and so inside the module it is linked into.
const char kModuleAnchor = 0;

// The editor shows a refused edit like a cancelled one; the log says why.
void Report(const std::string& text) {
  // Each refusal found by Find is written to the system log as a warning, in addition to being
  // kept as the last error.
  platform::WriteSystemLog("qarnTelvar", platform::LogLevel::kWarning, text);
}

}  // namespace

TDialogsCompanion::TDialogsCompanion(const std::filesystem::path& module_file)
    : companion_file_(CompanionFile(module_file)) {}

TDialogsCompanion::~TDialogsCompanion() = default;

TDialogsCompanion& TDialogsCompanion::OfThisModule() {
  // A function-local static is built once, on the first call, even when several threads reach this
  // point together; later calls get the same object.
  static TDialogsCompanion companion(platform::FileOfLoadedObject(&kModuleAnchor));
  return companion;
}

// Only a ".so" extension is stripped. "drv" gives "drv_dialogs.so", but "drv.so.1" keeps its name
// and gives "drv.so.1_dialogs.so". An empty module path gives the relative "_dialogs.so", which
// Find refuses to open.
std::filesystem::path TDialogsCompanion::CompanionFile(const std::filesystem::path& module_file) {
  std::filesystem::path stem = module_file.filename();
  if (stem.extension() == ".so") stem = stem.stem();
  return module_file.parent_path() / (stem.string() + "_dialogs.so");
}

std::string TDialogsCompanion::LastError() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

void* TDialogsCompanion::Find(const char* name, bool optional) {
  std::lock_guard lock(mutex_);
  // The error is cleared on each lookup, so LastError describes only the latest one. A successful
  // lookup, or a missing optional export, leaves it empty.
  last_error_.clear();
  // Once loaded, the companion stays loaded for the life of this object; only a failed load is
  // repeated.
  if (!module_) {
    // Never a bare or relative name: the loader would search other folders.
    if (!companion_file_.is_absolute()) {
      last_error_ = "The dialogs module cannot be found: the driver module's own file is unknown";
      Report(last_error_);
      return nullptr;
    }
    std::string reason;
    module_ = platform::LoadedModule::Open(companion_file_, &reason);
    if (!module_) {
      last_error_ = "The dialogs module " + companion_file_.string() + " could not be loaded: " + reason;
      Report(last_error_);
      return nullptr;
    }
  }
  void* function = module_->Symbol(name);
  // A missing optional export still returns null, but it is neither logged nor kept as an error.
  if (function == nullptr && !optional) {
    last_error_ = "The dialogs module " + companion_file_.string() + " lacks the function " + name;
    Report(last_error_);
  }
  return function;
}

void TDialogsCompanion::SetEditContext(const char* const* documents, int count) noexcept {
  try {
    // The edit context is optional, so a companion without it makes this call a silent no-op.
    auto set = reinterpret_cast<QxDrvSetEditContextFn>(Find("_QxDrv_SetEditContext", true));
    if (set != nullptr) set(documents, count);
  } catch (...) {
  }
}

int TDialogsCompanion::EditDriverProperties(char* driver_properties, char* summary) noexcept {
  try {
    auto edit = reinterpret_cast<QxDrvEditDriverPropertiesFn>(Find("_QxDrv_EditDriverProperties"));
    // When the export is missing, 0 is returned and nothing is called, so the caller's buffers are
    // left exactly as they were.
    return edit != nullptr ? edit(driver_properties, summary) : 0;
  } catch (...) {
    return 0;
  }
}

int TDialogsCompanion::EditMonitorProperties(const char* driver_properties, char* monitor_properties,
                                             char* summary) noexcept {
  try {
    auto edit = reinterpret_cast<QxDrvEditMonitorPropertiesFn>(Find("_QxDrv_EditMonitorProperties"));
    return edit != nullptr ? edit(driver_properties, monitor_properties, summary) : 0;
  } catch (...) {
    return 0;
  }
}

int TDialogsCompanion::EditMonitorTagProperties(const char* driver_properties, const char* monitor_properties,
                                                int level_depth, char* tag_properties, char* tag_summary,
                                                char* tag_name, int* tag_type, int* tag_category) noexcept {
  try {
    auto edit = reinterpret_cast<QxDrvEditMonitorTagPropertiesFn>(Find("_QxDrv_EditMonitorTagProperties"));
    return edit != nullptr ? edit(driver_properties, monitor_properties, level_depth, tag_properties, tag_summary,
                                  tag_name, tag_type, tag_category)
                           : 0;
  } catch (...) {
    return 0;
  }
}

int TDialogsCompanion::EditRecipientProperties(const char* driver_properties, char* recipient_properties,
                                               char* summary) noexcept {
  try {
    auto edit = reinterpret_cast<QxDrvEditRecipientPropertiesFn>(Find("_QxDrv_EditRecipientProperties"));
    return edit != nullptr ? edit(driver_properties, recipient_properties, summary) : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace telvar
