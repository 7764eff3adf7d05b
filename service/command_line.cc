/*
 * Turns argv into one of three commands, formats errno values for the console and prints the fixed
 * usage text.
 */
#include "service/command_line.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "service/names.h"

namespace telvar::service {

Command ParseCommand(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr || (argv[1][0] != '-' && argv[1][0] != '/')) return Command::kRunService;
  // Skips the '-' or '/' prefix, so "/INSTALL" and "-install" both reach the case-insensitive
  // compare.
  const char* word = argv[1] + 1;
  if (::strcasecmp(word, "install") == 0) return Command::kInstall;
  if (::strcasecmp(word, "remove") == 0) return Command::kRemove;
  return Command::kRunService;
}

std::string ErrorText(int error) {
  char buffer[512];
  const char* message = ::strerror_r(error, buffer, sizeof buffer);
  // glibc names codes it does not know "Unknown error N": that is no message.
  if (message == nullptr || *message == '\0' || std::strncmp(message, "Unknown error", 13) == 0) return {};
  // The 14 is room for the suffix: " (0xffffffff)" is 13 characters plus its terminator, so
  // message and suffix fit 256; errno 2 gets " (0x2)".
  if (std::strlen(message) > 256 - 14) return {};
  char hex[24];
  std::snprintf(hex, sizeof hex, " (0x%x)", static_cast<unsigned>(error));
  return std::string(message) + hex;
}

void PrintUsage(std::ostream& out) {
  out << kServiceName << ".exe -install          to install the service\n"
      << kServiceName << ".exe -remove           to remove the service\n"
      << "\nStartServiceCtrlDispatcher being called.\n"
      << "This may take several seconds.  Please wait.\n";
}

}  // namespace telvar::service
