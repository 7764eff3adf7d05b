/*
 * Finds the folders an installation uses. The installation home is taken from $TELVAR_HOME, then
 * from the home compiled into the build, and only then from the folder of the running program or
 * of a loaded library found through the dynamic loader. The program folder comes from
 * /proc/self/exe.
 */
#include "platform/home.h"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

namespace telvar::platform {
namespace {

#ifndef TELVAR_DEFAULT_HOME
// An empty default makes DefaultHome() return an empty path, which the functions below read as a
// build without a home of its own.
#define TELVAR_DEFAULT_HOME ""
#endif

// $TELVAR_HOME, else the build's default home; empty when neither is set.
std::filesystem::path ChosenHome() {
  const char* home = std::getenv("TELVAR_HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home);
  return DefaultHome();
}

}  // namespace

std::filesystem::path ProgramFolder() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // When the link cannot be read, the current working folder is used instead; if that fails too,
  // the result is an empty path.
  if (error) return std::filesystem::current_path(error);
  return exe.parent_path();
}

std::filesystem::path FolderOfLoadedObject(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') {
    return ProgramFolder();
  }
  std::error_code error;
  std::filesystem::path file = std::filesystem::canonical(info.dli_fname, error);
  if (error) file = std::filesystem::absolute(info.dli_fname, error);
  return file.parent_path();
}

std::filesystem::path FileOfLoadedObject(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') return {};
  std::error_code error;
  std::filesystem::path file = std::filesystem::canonical(info.dli_fname, error);
  if (error) file = std::filesystem::absolute(info.dli_fname, error);
  return file;
}

std::filesystem::path DefaultHome() { return std::filesystem::path(TELVAR_DEFAULT_HOME); }

std::filesystem::path InstallationHome() {
  std::filesystem::path home = ChosenHome();
  return home.empty() ? ProgramFolder() : home;
}

std::filesystem::path InstallationHomeOf(const void* address) {
  std::filesystem::path home = ChosenHome();
  return home.empty() ? FolderOfLoadedObject(address) : home;
}

}  // namespace telvar::platform
