#pragma once
// Whole text files that the user names (schedule files, exports): read in one
// piece, and replaced in one piece so that nobody ever sees half a file.
//
// Any thread; no locks (concurrent writers of one file: the last rename wins).
#include <filesystem>
#include <string>
#include <string_view>

namespace telvar::platform {

enum class FileRead { kRead, kMissing, kFailed };

// Reads the whole file into `text`. kMissing when there is no such file;
// kFailed (with `error` saying why) when it exists but cannot be read.
FileRead ReadTextFile(const std::filesystem::path& file, std::string& text, std::string& error);

// Writes `text` to a new file beside `file`, flushes it to the disk and
// renames it over `file`. A replaced file keeps its permission bits; a new one
// gets 0644. False (with `error`) when any step fails; the old file is then
// unchanged and no temporary file is left behind.
bool WriteTextFileAtomically(const std::filesystem::path& file, std::string_view text, std::string& error);

}  // namespace telvar::platform
