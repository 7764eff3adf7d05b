#pragma once
// The wrapper's command line and the texts it prints on the console.
#include <ostream>
#include <string>

namespace telvar::service {

enum class Command { kInstall, kRemove, kRunService };

// "-install" / "-remove" as the first argument, also with "/" and in any
// letter case; anything else (or nothing) runs the service.
Command ParseCommand(int argc, const char* const* argv);

// The system's message for an errno value followed by " (0x<hex>)"; empty
// when the system has no message for it or the message is too long for the
// console line (more than 242 characters).
std::string ErrorText(int error);

// The two usage lines and the notice printed whenever the service path runs.
void PrintUsage(std::ostream& out);

}  // namespace telvar::service
