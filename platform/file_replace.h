#pragma once
// Writing a whole file so that nobody sees half of it and no link or file
// planted at its name is written through.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace telvar::platform {

// Writes `content` into a new file created exclusively beside `file` (a
// unique name, never an existing file or link), gives it the permission bits
// `mode`, and renames it over `file`. A reader sees the old or the new file;
// a symbolic link at `file` is itself replaced and its target left alone.
// False on failure, with the reason in `error`; the new file is removed then
// and `file` is unchanged.
bool ReplaceFileContents(const std::filesystem::path& file, std::string_view content, mode_t mode,
                         std::string& error);

}  // namespace telvar::platform
