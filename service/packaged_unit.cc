// Writes the unit that the Debian package ships, from the same text as
// "-install" writes, so the two never drift apart. Run by the build.
//
//   telvar_packaged_unit PROGRAM HOME USER OUTPUT
#include <fstream>
#include <iostream>

#include "service/unit_file.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: telvar_packaged_unit PROGRAM HOME USER OUTPUT\n";
    return 2;
  }
  telvar::service::UnitSettings settings;
  settings.header = "# Shipped by the qarntelvar package; enabled and started when it is installed.";
  settings.program_path = argv[1];
  settings.home = argv[2];
  settings.user = argv[3];
  // The home is compiled into a packaged build: the unit need not name it.
  settings.set_home = false;
  // Debian always has the group of the serial ports.
  settings.serial_group = true;
  std::optional<std::string> text = telvar::service::UnitFileText(settings);
  if (!text) {
    std::cerr << "telvar_packaged_unit: a path cannot be written into a unit\n";
    return 1;
  }
  std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
  out << *text;
  return out.flush() ? 0 : 1;
}
