#pragma once
// The Qt set-up every window program makes first, and the texts every window
// shows: the application title (used as the title of every message box) and
// "Version %d.%d" from the project version compiled in.
//
// Main thread only.
#include <QString>

class QApplication;

namespace telvar::gui {

// Sets the program's name (for settings files and the desktop) and keeps
// `title` as the application title. Window captions are left to each window:
// Qt's own display name would be appended to every caption, so it is not used.
void SetUpApplication(QApplication& application, const QString& program_name, const QString& title);

// The title given to SetUpApplication ("Telvar - Message Display"); the
// program name before that.
QString ApplicationTitle();

// "Version <major>.<minor>" of the project version.
QString VersionText();

}  // namespace telvar::gui
