#pragma once
// The names of the programs and services running on this machine, as the
// local monitor's process guard compares them.
//
// A running program is named by the base name of its executable
// (/proc/<pid>/exe) without its extension; when the link cannot be read (a
// process of another user, a kernel thread) its short command name (comm)
// stands in. Running services: platform/service_units.h. Callers compare
// names without regard to letter case.
//
// Thread-safe: no shared state. Each call reads /proc afresh.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace telvar::platform {

// The base name of a path without its last extension: "/usr/bin/notepad.exe"
// gives "notepad"; a leading dot is no extension (".hidden" stays).
std::string BaseNameWithoutExtension(std::string_view path);

// The name without its last extension: "notepad.exe" gives "notepad"; a
// leading dot is no extension (".hidden" stays).
std::string WithoutExtension(std::string_view name);

// One name per running process, in the order of the process table; a process
// that ends while it is read is skipped. `proc_root` is the proc file system
// (tests pass a folder laid out like it).
std::vector<std::string> RunningProgramNames(const std::filesystem::path& proc_root = "/proc");

}  // namespace telvar::platform
