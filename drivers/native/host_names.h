#pragma once
// The host names the native driver's dialogs offer for a remote engine: the
// names of the hosts file and the hosts that native channels already use.
#include <string>
#include <string_view>
#include <vector>

namespace telvar {

// The host names of a hosts file's text (/etc/hosts): every name after the
// address of a line, comments ("#" to the end of the line) left out; each
// name once, in the order of the file.
std::vector<std::string> HostNamesOfHostsFile(std::string_view text);

// `used` (hosts of the channels already configured) first, then the hosts
// file's names; each name once, compared without regard to case; empty names
// left out.
std::vector<std::string> HostChoices(const std::vector<std::string>& used, const std::vector<std::string>& listed);

}  // namespace telvar
