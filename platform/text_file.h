#pragma once
// Whole files (schedule files, exports, reports): read in one piece, and
// replaced in one piece so that nobody ever sees half a file and no link or
// file planted at the name is written through.
//
// Any thread; no locks (concurrent writers of one file: the last rename wins).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace telvar::platform {

enum class FileRead { kRead, kMissing, kFailed };

// Reads the whole file into `text`. kMissing when there is no such file;
// kFailed (with `error` saying why) when it exists but cannot be read.
FileRead ReadTextFile(const std::filesystem::path& file, std::string& text, std::string& error);

// Writes `text` into a new file created exclusively beside `file` (a unique
// name, never an existing file or link), flushes it to the disk and renames it
// over `file`. A reader sees the old or the new file; a symbolic link at
// `file` is itself replaced and its target left alone. A replaced file keeps
// its permission bits; a new one gets `new_file_mode`. False (with `error`)
// when any step fails; the old file is then unchanged and no temporary file
// is left behind.
bool WriteTextFileAtomically(const std::filesystem::path& file, std::string_view text, std::string& error,
                             mode_t new_file_mode = 0644);

// The same with the permission bits `mode`, whatever the replaced file had.
bool ReplaceFileContents(const std::filesystem::path& file, std::string_view content, mode_t mode,
                         std::string& error);

// Creates `file` empty with the permission bits `mode` when nothing is at its
// name; something there (a file, or a link, which is never followed) is left
// as it is. False (with `error`) when it cannot be created.
bool CreateFileIfMissing(const std::filesystem::path& file, mode_t mode, std::string& error);

// Creates the folder `folder` with the permission bits `mode` (its missing
// parents as the process's umask says) unless it exists; an existing folder
// keeps the mode an administrator gave it. False (with `error`) on failure.
bool CreateFolderIfMissing(const std::filesystem::path& folder, mode_t mode, std::string& error);

}  // namespace telvar::platform
