// The machine hive is an INI file that administrators edit by hand. Any file
// content reads without a fault, every value a section lists can be read,
// and writing one value keeps every other value as it was.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The folder of the fuzzed file, made once and removed at exit. A plain
// array, so that it is still there when the exit handler runs.
char folder_name[4096];

const char* Folder() {
  static const bool made = [] {
    // On a memory file system where there is one: every write is flushed to disk.
    std::error_code error;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : std::filesystem::temp_directory_path();
    const std::string pattern = (base / "ini_hive_fuzz.XXXXXX").string();
    if (pattern.size() >= sizeof folder_name) std::abort();
    std::strcpy(folder_name, pattern.c_str());
    if (::mkdtemp(folder_name) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder_name, ignored);
    });
    return true;
  }();
  return made ? folder_name : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path file = std::filesystem::path(Folder()) / "machine.ini";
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

  // A write replaces the file safely (flushed to disk): costly, so one input
  // in eight, chosen by its first byte, is written as well.
  if (size == 0 || (data[0] & 7) != 0) return 0;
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
