// telvarhistview: the history viewer. With options it writes one report and
// exits without touching the display (history_command_line.h); without them
// it opens its window.
#include <QApplication>

#include <iostream>
#include <string>
#include <vector>

#include "gui/application.h"
#include "history/history_command_line.h"
#include "history/history_form.h"

int main(int argc, char** argv) {
  using namespace telvar::history;
  const THistoryCommand command = ParseHistoryCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (command.kind) {
    case THistoryCommand::Kind::kHelp:
      std::cout << kHistoryHelp;
      return kExitDone;
    case THistoryCommand::Kind::kUsageError:
      std::cerr << "telvarhistview: " << command.error << " (see telvarhistview --help)\n";
      return kExitUsage;
    case THistoryCommand::Kind::kReport:
      return RunHistoryReportCommand(command, std::cerr);
    case THistoryCommand::Kind::kWindow:
      break;
  }
  QApplication application(argc, argv);
  telvar::gui::SetUpApplication(application, QStringLiteral("telvarhistview"),
                                QStringLiteral("Telvar - History Viewer"));
  THistoryForm form;
  form.show();
  return application.exec();
}
