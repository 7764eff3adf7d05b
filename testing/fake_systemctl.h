#pragma once
// A stand-in for systemctl that tests put in a folder of their own and name in
// TELVAR_SYSTEMCTL (or hand to the code under test as its command). It keeps
// what it was asked and answers unit states from a file, so the service
// wrapper and the properties editor can be tested without systemd.
//
// In the folder:
//   systemctl.calls  one line per call: its arguments joined by blanks
//   states           the ActiveState answers of "show", one per call, first
//                    line first (removed when used); "not-found" stands for a
//                    unit systemd does not know; no line left: "inactive"
//   fail-<verb>      when present, the verb ("start", "stop", "show", ...)
//                    fails with status 1 after printing the file's content on
//                    standard error
#include <filesystem>
#include <string>

namespace telvar::testing {

// Writes the executable `folder`/systemctl and returns its path.
std::filesystem::path WriteFakeSystemctl(const std::filesystem::path& folder);

// Writes an executable file (a script with its "#!" line).
void WriteExecutable(const std::filesystem::path& path, const std::string& text);

}  // namespace telvar::testing
