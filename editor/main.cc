// telvareditor: the administrator's program for the whole configuration. It
// takes no command-line job; --help and --version answer without a display
// server.
#include <unistd.h>

#include <QApplication>

#include <cstring>
#include <iostream>

#include "editor/properties_form.h"
#include "gui/application.h"

int main(int argc, char** argv) {
  using namespace telvar::editor;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << "Usage: telvareditor [--help] [--version]\n"
                   "Edits the configuration of this installation ($TELVAR_HOME, else the program's folder):\n"
                   "drivers, monitors, recipients, dispatch levels, the local monitor, heartbeats, sounds and\n"
                   "schedules; saves it to the database and offers to restart the engine's service.\n"
                   "Needs a display server. Run as root to change the database (\"Change Data Source\").\n";
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "telvareditor " << TELVAR_VERSION_MAJOR << "." << TELVAR_VERSION_MINOR << "\n";
      return 0;
    }
  }
  QApplication application(argc, argv);
  telvar::gui::SetUpApplication(application, kEditorProgramName, kEditorTitle);
  TTelvarPropertiesForm::Options options;
  options.elevated = ::geteuid() == 0;
  TTelvarPropertiesForm window(std::move(options));
  // Start-up has shown why the database could not be opened.
  if (!window.Start()) return 1;
  window.show();
  return application.exec();
}
