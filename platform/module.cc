/*
 * Wraps dlopen, dlsym and dlclose so that a shared object stays loaded exactly as long as its
 * LoadedModule lives.
 */
#include "platform/module.h"

#include <dlfcn.h>

namespace telvar::platform {

std::unique_ptr<LoadedModule> LoadedModule::Open(const std::filesystem::path& file, std::string* error) {
  // Clears any earlier loader error, so the dlerror below reports this dlopen.
  dlerror();
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) {
      const char* reason = dlerror();
      *error = reason != nullptr ? reason : "cannot load " + file.string();
    }
    return nullptr;
  }
  return std::unique_ptr<LoadedModule>(new LoadedModule(handle));
}

LoadedModule::~LoadedModule() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* LoadedModule::Symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace telvar::platform
