#include "platform/process_list.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace telvar::platform {
namespace {

bool IsProcessId(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// The target of the exe link; empty when it cannot be read.
std::string ExecutablePath(const std::filesystem::path& link) {
  std::string target(4096, '\0');
  ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return {};
  target.resize(static_cast<size_t>(length));
  // The kernel marks an executable whose file was replaced (an update that
  // is not restarted yet); the program still runs under its name.
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return target;
}

std::string CommandName(const std::filesystem::path& file) {
  std::FILE* comm = std::fopen(file.c_str(), "re");
  if (comm == nullptr) return {};
  char line[64] = {};
  std::string name;
  if (std::fgets(line, sizeof line, comm) != nullptr) name = line;
  std::fclose(comm);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

}  // namespace

std::string WithoutExtension(std::string_view name) {
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

std::string BaseNameWithoutExtension(std::string_view path) {
  return WithoutExtension(path.substr(path.find_last_of('/') + 1));  // npos + 1 == 0
}

std::vector<std::string> RunningProgramNames(const std::filesystem::path& proc_root) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(proc_root.c_str()), ::closedir);
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir.get())) {
    if (!IsProcessId(entry->d_name)) continue;
    std::filesystem::path process = proc_root / entry->d_name;
    std::string name = BaseNameWithoutExtension(ExecutablePath(process / "exe"));
    // A command name is no path: kernel threads carry "/" in theirs.
    if (name.empty()) name = WithoutExtension(CommandName(process / "comm"));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace telvar::platform
