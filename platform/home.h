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

// $TELVAR_HOME when set and not empty, else ProgramFolder().
std::filesystem::path InstallationHome();

// $TELVAR_HOME when set and not empty, else FolderOfLoadedObject(address).
std::filesystem::path InstallationHomeOf(const void* address);

}  // namespace telvar::platform
