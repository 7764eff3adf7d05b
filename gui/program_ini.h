#pragma once
// The small INI file a window program keeps its own settings in (the display's
// single-instance flag, the history viewer's choices): named after the program
// ("telvardisplay.ini"), in the installation home, values under "SETTINGS".
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/hive.h"

namespace telvar::gui {

inline constexpr std::string_view kProgramIniSection = "SETTINGS";

// <installation home>/<program_name>.ini
std::filesystem::path ProgramIniPath(std::string_view program_name);
std::unique_ptr<platform::SettingsHive> OpenProgramIni(std::string_view program_name);

}  // namespace telvar::gui
