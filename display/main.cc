// telvardisplay: the operator's window on the engine's alarms. It takes no
// command-line job; --help and --version answer without a display server.
#include <QApplication>

#include <cstring>
#include <iostream>

#include "display/display_window.h"
#include "gui/application.h"
#include "gui/database_error_box.h"

int main(int argc, char** argv) {
  using namespace telvar::display;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << "Usage: telvardisplay [--help] [--version]\n"
                   "Shows the alarms of the engine of this installation ($TELVAR_HOME, else the program's\n"
                   "folder), sounds them and sends the operator's answers. Needs a display server.\n";
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "telvardisplay " << TELVAR_VERSION_MAJOR << "." << TELVAR_VERSION_MINOR << "\n";
      return 0;
    }
  }
  QApplication application(argc, argv);
  telvar::gui::SetUpApplication(application, QString::fromUtf8(kProgramName), QString::fromUtf8(kApplicationTitle));
  telvar::gui::InstallDatabaseErrorBox();
  TDisplayWindow window;
  // A second copy leaves at once; its window clears the running flag as it goes.
  if (window.IsSecondCopy()) return 0;
  window.show();
  return application.exec();
}
