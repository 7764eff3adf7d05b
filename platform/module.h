#pragma once
// Loading of shared objects (driver modules, the dialogs companion).
#include <filesystem>
#include <memory>
#include <string>

namespace telvar::platform {

// One loaded shared object; unloaded when destroyed. Not copyable.
class LoadedModule {
 public:
  // Loads the file with its symbols resolved at once. On failure returns null
  // and puts the loader's own reason (dlerror) into *error.
  static std::unique_ptr<LoadedModule> Open(const std::filesystem::path& file, std::string* error);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // The address of an exported symbol, or null when the module lacks it.
  void* Symbol(const char* name) const;

  template <typename Function>
  Function Find(const char* name) const {
    return reinterpret_cast<Function>(Symbol(name));
  }

 private:
  explicit LoadedModule(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace telvar::platform
