/*
 * Builds a program's INI path from the installation home, the program name and ".ini", and opens
 * that path as an INI-file hive.
 */
#include "gui/program_ini.h"

#include <string>

#include "platform/home.h"

namespace telvar::gui {

std::filesystem::path ProgramIniPath(std::string_view program_name) {
  return platform::InstallationHome() / (std::string(program_name) + ".ini");
}

std::unique_ptr<platform::SettingsHive> OpenProgramIni(std::string_view program_name) {
  return std::make_unique<platform::IniFileHive>(ProgramIniPath(program_name));
}

}  // namespace telvar::gui
