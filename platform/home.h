#pragma once
// Where an installation lives. Programs, driver modules and the client library
// sit in one program folder; the installation home holds machine.ini, the
// database folder, the local socket and the programs' INI files.
#include <filesystem>

namespace telvar::platform {

// Folder of the running executable (from /proc/self/exe).
std::filesystem::path ProgramFolder();

// Folder of the loaded object (program or shared library) that contains
// `address`. The client library runs inside other people's programs and finds
// its installation by its own file.
std::filesystem::path FolderOfLoadedObject(const void* address);

// The file of the loaded object that contains `address` (a driver module finds
// its companion modules by its own name); empty when the loader does not know.
std::filesystem::path FileOfLoadedObject(const void* address);

// The home a packaged build keeps its data in (the build setting
// TELVAR_DEFAULT_HOME, "/var/lib/qarntelvar" for the Debian packages); empty
// for a build without one, whose home is the folder of its programs.
std::filesystem::path DefaultHome();

// $TELVAR_HOME when set and not empty, else DefaultHome() when the build has
// one, else ProgramFolder().
std::filesystem::path InstallationHome();

// $TELVAR_HOME when set and not empty, else DefaultHome() when the build has
// one, else FolderOfLoadedObject(address).
std::filesystem::path InstallationHomeOf(const void* address);

}  // namespace telvar::platform
