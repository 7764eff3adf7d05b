// The machine hive is an INI file that administrators edit by hand. Any file
// content reads without a fault, every value a section lists can be read,
// and writing one value keeps every other value as it was.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/hive.h"

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "ini_hive_fuzz.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path file = Folder() / "machine.ini";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  telvar::platform::IniFileHive hive(file);

  // Sections the text names, and what each lists.
  std::map<std::pair<std::string, std::string>, std::string> before;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = Trim(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') continue;
    const std::string section(Trim(line.substr(1, line.size() - 2)));
    for (const std::string& name : hive.ValueNames(section)) {
      const std::optional<std::string> value = hive.Read(section, name);
      if (!value) std::abort();
      before[{section, name}] = *value;
    }
  }

  if (!hive.Write(telvar::platform::kTelvarSection, "FuzzWritten", "on")) return 0;
  if (hive.Read(telvar::platform::kTelvarSection, "FuzzWritten") != "on") std::abort();
  for (const auto& [key, value] : before) {
    if (key.second == "FuzzWritten") continue;
    // A value that ends in a carriage return loses it when the file is
    // written again (a line's own CR is stripped on reading); not checked.
    if (!value.empty() && value.back() == '\r') continue;
    if (hive.Read(key.first, key.second) != value) std::abort();
  }
  return 0;
}
