#pragma once
// `TOrvaneTelvarMainForm` of telvardisplay: the operator's window on the
// engine. A timer polls the engine's local socket for the display's queue
// (request 48, one record per tick), the message list (display_model.h)
// takes the answers in and drives the five sheets and the status tree; once
// a second the housekeeping fits columns, starts alarm sounds and sets the
// alarm panel. The operator's answers go to the engine through the client
// library.
//
// Main thread only. Pipe calls block the window for one request and answer.
#include <QMainWindow>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "display/display_model.h"
#include "gui/window_settings.h"
#include "platform/hive.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QPrinter;
class QStackedWidget;
class QTableWidget;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
struct TELVARAPIHANDLE;

namespace telvar::display {

inline constexpr const char* kProgramName = "telvardisplay";
inline constexpr const char* kApplicationTitle = "Telvar - Message Display";

// The alarm sound player; the window asks it only from housekeeping.
class TSoundPlayer {
 public:
  virtual ~TSoundPlayer() = default;
  virtual bool IsPlaying() const = 0;
  // Closes what was loaded, loads `file` and plays it once. A file that is
  // missing or cannot be played is ignored.
  virtual void Play(const std::string& file) = 0;
  virtual void Stop() = 0;
};
// Plays wave files with QSoundEffect.
std::unique_ptr<TSoundPlayer> MakeSoundEffectPlayer();

// What the window is given; every member has a working default.
struct TDisplayOptions {
  // The installation home: the engine's socket (from its machine hive), the
  // program's INI file and the database. Empty: platform::InstallationHome().
  std::filesystem::path home;
  // Where the default sound files are. Empty: the program's folder.
  std::filesystem::path program_folder;
  // The current user's window settings. Null: the user hive.
  std::unique_ptr<platform::SettingsHive> user_hive;
  std::unique_ptr<TSoundPlayer> player;  // null: MakeSoundEffectPlayer()
  // Sends the operator's reply (sequence number, code 1 to 4); 0 means sent.
  // Null: _SendTelvarReply of the client library.
  std::function<int(int, int)> send_reply;
  // Reads sound settings and the pop-up flag from the database's property table.
  bool load_properties = true;
};

class TDisplayWindow : public QMainWindow, public TDisplayViews {
  Q_OBJECT

 public:
  explicit TDisplayWindow(TDisplayOptions options = {}, QWidget* parent = nullptr);
  ~TDisplayWindow() override;

  // True when another copy was running: this one closes at once, untouched.
  bool IsSecondCopy() const { return second_copy_; }

  // Shows page 0 to 5 and presses its tool button.
  void ShowPage(int page);
  int Page() const;
  // One poll of the engine (the timer's work), and one housekeeping pass.
  void WorkTimerTimer();
  void Housekeeping();
  void BringToFront();
  void MenuHideClick();
  bool Reduced() const { return reduced_; }
  void StopSound();
  // The selection's action menu at `position` (global); false when it has
  // nothing to offer and stays closed.
  bool OpenActionMenu(std::vector<int> selection, QPoint position);
  // Sends reply `code` to the allowed messages of the menu's selection,
  // after the confirmation the code asks for.
  void SendReplies(int code);
  // Prints the sheet of the page shown on `printer`; false for the tree page.
  bool PrintPage(QPrinter& printer);

  // For tests and the window's own wiring.
  const TMessageList& Messages() const { return list_; }
  QTableWidget* Sheet(TSheet sheet) const { return sheets_[static_cast<int>(sheet)]; }
  QTreeWidget* Tree() const { return tree_; }
  QLabel* AlarmLabel() const { return alarm_label_; }
  QMenu* ActionMenu() const { return action_menu_; }
  QToolBar* ToolBar() const { return tool_bar_; }
  bool EngineConnected() const { return engine_connected_; }
  const std::filesystem::path& SocketPath() const { return socket_path_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // TDisplayViews: the sheets and the tree. The list calls them; benchmarks
  // reach them through the base class.
  void InsertMessage(const TTelvarMessage& message) override;
  void UpdateMessage(const TTelvarMessage& message) override;
  void AddChild(int sequence_number, const TTreeNode& child) override;
  void RemoveMessage(const TTelvarMessage& message) override;
  void ClearAll() override;

  void BuildControls();
  void PrepareSheets();
  void ReadWindowSettings();
  void WriteWindowSettings();
  void LoadProperties();
  void FillRow(QTableWidget* sheet, int row, TSheet kind, const TTelvarMessage& message);
  int FindRow(QTableWidget* sheet, int sequence_number, bool from_bottom) const;
  QTreeWidgetItem* FindNode(int sequence_number) const;
  void FitColumns();
  void AlarmPanelStep();
  void SoundStep();
  void TakeInAnswer(const TTelvarMessage& answer, bool* trim);
  void PaceRepaints(bool draining);
  void SheetRowHeadingClicked(TSheet sheet, int row);
  void SheetContextMenu(TSheet sheet);
  void MenuPrintClick();
  void MenuAboutClick();
  void UpdateCaption();

  TDisplayOptions options_;
  std::filesystem::path home_;
  std::filesystem::path socket_path_;
  std::unique_ptr<platform::SettingsHive> program_ini_;
  bool second_copy_ = false;
  bool close_without_asking_ = false;
  bool engine_connected_ = false;
  bool fit_columns_ = false;
  bool reduced_ = false;
  bool auto_popup_configured_ = true;
  TSoundSettings sounds_;
  TMessageList list_;
  std::vector<int> selection_;
  std::chrono::steady_clock::time_point housekeeping_time_;
  std::chrono::steady_clock::time_point last_repaint_;
  int drain_streak_ = 0;
  TELVARAPIHANDLE* api_ = nullptr;
  std::unique_ptr<gui::TTelvarRegistry> registry_;
  TWindowGeometry geometry_;
  bool disable_close_ = false;

  QToolBar* tool_bar_ = nullptr;
  QActionGroup* page_group_ = nullptr;
  std::vector<QAction*> page_actions_;
  QLabel* alarm_label_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QTableWidget* sheets_[kSheetCount] = {};
  QTreeWidget* tree_ = nullptr;
  std::unordered_map<int, QTreeWidgetItem*> nodes_;  // top-level nodes by sequence number
  QMenu* action_menu_ = nullptr;
  QAction* menu_actions_[5] = {};  // by reply code - 1; [4] "&Cancel"
  QTimer* work_timer_ = nullptr;
};

// Prints a sheet: `title` in bold at the top of every page, "Page n of m" at
// the bottom, fitted to the page's width (enlarged at most four times).
bool PrintSheet(const QTableWidget& sheet, const QString& title, QPrinter& printer);

}  // namespace telvar::display
