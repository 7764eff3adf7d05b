/*
 * Builds host name lists for the native driver's dialogs. Hosts-file text is split into the names
 * that follow each line's address, and those names are merged after the used hosts, each kept once
 * whatever its case.
 */
#include "drivers/native/host_names.h"

#include <algorithm>
#include <cctype>

namespace telvar {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  // Bytes go through unsigned char so that tolower never sees a negative value.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

void AddOnce(std::vector<std::string>& names, std::string_view name) {
  if (name.empty()) return;
  for (const std::string& known : names)
    if (SameName(known, name)) return;
  names.emplace_back(name);
}

}  // namespace

std::vector<std::string> HostNamesOfHostsFile(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = line.substr(0, line.find('#'));
    bool address = true;
    while (!line.empty()) {
      const std::size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::size_t stop = std::min(line.find_first_of(" \t\r"), line.size());
      if (!address) AddOnce(names, line.substr(0, stop));
      address = false;
      line.remove_prefix(stop);
    }
  }
  return names;
}

std::vector<std::string> HostChoices(const std::vector<std::string>& used, const std::vector<std::string>& listed) {
  std::vector<std::string> names;
  for (const std::string& name : used) AddOnce(names, name);
  for (const std::string& name : listed) AddOnce(names, name);
  return names;
}

}  // namespace telvar
