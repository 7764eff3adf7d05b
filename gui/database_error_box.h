#pragma once
// Window programs show the database layer's load and save failures in an
// error box (the engine logs them instead). Install once, after the
// QApplication exists. A failure reported on another thread is shown on the
// main thread, and the reporting thread waits until the box is closed.
namespace telvar::gui {

void InstallDatabaseErrorBox();

}  // namespace telvar::gui
