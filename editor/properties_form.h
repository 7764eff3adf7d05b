#pragma once
// TTelvarPropertiesForm: the properties editor's main window. Two tabs: "Base
// Properties" (a tree of the engine, its drivers, sounds, monitors,
// recipients and heartbeats, each node with its page) and "Dispatch
// Properties" (the level tree with each level's recipients by category).
// What an action does to the configuration lives in TEditorModel; the window
// wires widgets to it and answers its questions with boxes, the selector and
// the schedule window.
//
// Apply is enabled exactly while there are unsaved changes. OK saves and
// closes; closing asks about unsaved changes and then offers the restart of
// the engine's service (TEditorModel::RequestClose).
//
// Main thread only. Boxes go through gui/message_boxes.h, so tests answer
// them; the selector, the login, the schedule window and the restart can be
// replaced through Options.
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "editor/common/service_restart.h"
#include "editor/model/editor_model.h"
#include "platform/hive.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace telvar::editor {

inline constexpr char kEditorCaption[] = "Telvar  -  Properties Editor";
inline constexpr char kEditorTitle[] = "Properties Editor";
inline constexpr char kEditorProgramName[] = "telvareditor";

// Node kinds of both trees (stored in the items).
enum class TNodeKind {
  kDispatcher,
  kDrivers,
  kSounds,
  kMonitors,
  kLocalMonitor,
  kMonitor,
  kRecipients,
  kRecipient,
  kHeartbeats,
  kLevel,
  kLevelRecipients,  // a level's "Recipients" node or one of its category nodes
};

class TTelvarPropertiesForm : public QMainWindow {
  Q_OBJECT

 public:
  struct Options {
    std::filesystem::path home;            // default: the installation home
    std::filesystem::path program_folder;  // default: the program folder
    std::unique_ptr<platform::SettingsHive> machine_hive;  // default: the home's machine hive
    bool elevated = false;
    std::function<bool(QWidget*)> login;  // default: gui::RunDatabaseLogin
    std::function<int(QWidget*, const QString&, const QStringList&)> select;  // default: SelectFromList
    std::function<TServiceRestartResult()> restart;  // default: RestartTelvarService
    std::function<bool()> start_display;             // default: StartDisplayIfNotRunning
    std::function<std::vector<std::string>()> running_names;  // default: as the local monitor sees them
  };

  explicit TTelvarPropertiesForm(Options options, QWidget* parent = nullptr);
  ~TTelvarPropertiesForm() override;

  // Opens the database (with the login as the start-up asks) and fills the
  // window; false when the editor must close.
  bool Start();

  TEditorModel& Model() { return *model_; }

  // The operations behind buttons and menu entries, on the current node.
  void Apply();
  void AddDriver();
  void EditDriver();
  void DeleteDriver();
  void AddMonitor();
  void CloneMonitor();
  void DeleteMonitor();
  void AddRecipient();
  void CloneRecipient();
  void DeleteRecipient();
  void AddSubLevel();
  void CloneSubLevel();
  void DeleteSubLevel();
  void AddLevelRecipient();
  void DeleteLevelRecipient();
  void AddTag();
  void EditTag();
  void DeleteTag();
  void ChangeDataSource();

  // Widgets, for tests.
  QTabWidget* Tabs() const { return tabs_; }
  QTreeWidget* BaseTree() const { return base_tree_; }
  QTreeWidget* DispatchTree() const { return dispatch_tree_; }
  QStackedWidget* BasePages() const { return base_pages_; }
  QStackedWidget* DispatchPages() const { return dispatch_pages_; }
  QPushButton* ApplyButton() const { return apply_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* ChangeDataSourceButton() const { return change_data_source_; }
  QTableWidget* DriverTable() const { return driver_table_; }
  QTableWidget* TagTable() const { return tag_table_; }
  QTableWidget* LevelRecipientTable() const { return level_recipient_table_; }
  QGroupBox* CodeGroup() const { return code_group_; }
  QGroupBox* TagGroup() const { return tag_group_; }
  QAction* RenameAction() const { return rename_action_; }
  // The item of a node in the tree that shows it; null when none.
  QTreeWidgetItem* BaseItem(TNodeKind kind, const void* object = nullptr) const;
  QTreeWidgetItem* DispatchItem(const TLevel* level) const;
  QTreeWidgetItem* CategoryItem(const TLevel* level, int category) const;
  // Shows the page of the node (as a click on it does).
  void SelectBaseItem(QTreeWidgetItem* item);
  void SelectDispatchItem(QTreeWidgetItem* item);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class Prompts;

  void BuildWidgets();
  QWidget* BuildTitlePage();
  QWidget* BuildDriversPage();
  QWidget* BuildSoundsPage();
  QWidget* BuildLocalMonitorPage();
  QWidget* BuildMonitorPage();
  QWidget* BuildRecipientPage();
  QWidget* BuildHeartbeatPage();
  QWidget* BuildGroupPage();
  QWidget* BuildLevelPage();
  QWidget* BuildLevelRecipientsPage();

  void FillBaseTree();
  void FillDispatchTree();
  void AddLevelItems(QTreeWidgetItem* parent, TLevel& level);
  void ShowBasePage(QTreeWidgetItem* item);
  void ShowDispatchPage(QTreeWidgetItem* item);
  void FillDriverTable();
  void FillSounds();
  void FillLocalMonitor();
  void FillDriveDetails();
  void FillMonitorPage(TLevel& monitor);
  void FillRecipientPage(TRecipient& recipient);
  void FillHeartbeats();
  void FillGroupPage(TNodeKind kind);
  void FillLevelPage(TLevel& level);
  void FillTagTable(TLevel& level);
  void FillLevelRecipients(TLevel& level, int category);
  void BaseItemRenamed(QTreeWidgetItem* item);
  void DispatchItemRenamed(QTreeWidgetItem* item);
  void BaseContextMenu(const QPoint& position);
  void DispatchContextMenu(const QPoint& position);
  void RenameCurrent();
  // After an edit: Apply follows the model's flag.
  void Touched();
  // The object of the current node when it is of that kind, else null.
  TLevel* CurrentMonitor() const;
  TRecipient* CurrentRecipient() const;
  TLevel* CurrentLevel() const;
  int CurrentCategory() const;
  TDriver* CurrentDriver() const;
  void RebuildKeepingSelection(const void* base_object, const void* dispatch_object);
  bool RestartService();

  Options options_;
  std::unique_ptr<Prompts> prompts_;
  std::unique_ptr<TEditorModel> model_;
  bool filling_ = false;
  bool closing_without_questions_ = false;
  // The level and category the level-recipient page shows.
  TLevel* recipients_level_ = nullptr;
  int recipients_category_ = 0;
  TLevel* level_page_level_ = nullptr;
  TLevel* monitor_page_monitor_ = nullptr;
  TRecipient* recipient_page_recipient_ = nullptr;

  QTabWidget* tabs_ = nullptr;
  QTreeWidget* base_tree_ = nullptr;
  QStackedWidget* base_pages_ = nullptr;
  QTreeWidget* dispatch_tree_ = nullptr;
  QStackedWidget* dispatch_pages_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* apply_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* change_data_source_ = nullptr;

  QAction* add_monitor_action_ = nullptr;
  QAction* clone_monitor_action_ = nullptr;
  QAction* delete_monitor_action_ = nullptr;
  QAction* add_recipient_action_ = nullptr;
  QAction* clone_recipient_action_ = nullptr;
  QAction* delete_recipient_action_ = nullptr;
  QAction* rename_action_ = nullptr;
  QAction* add_sub_level_action_ = nullptr;
  QAction* clone_sub_level_action_ = nullptr;
  QAction* delete_sub_level_action_ = nullptr;
  QAction* rename_level_action_ = nullptr;

  // Title page.
  QLabel* title_name_ = nullptr;
  QLabel* version_ = nullptr;
  // Communication channels.
  QTableWidget* driver_table_ = nullptr;
  QSpinBox* tcp_port_ = nullptr;
  // Sounds: hints, warnings, errors.
  QLineEdit* sound_files_[3] = {};
  QComboBox* sound_choices_[3] = {};
  // Local monitor.
  QCheckBox* local_enabled_ = nullptr;
  QCheckBox* auto_popup_ = nullptr;
  QCheckBox* event_log_ = nullptr;
  QSpinBox* check_interval_ = nullptr;
  QListWidget* drives_ = nullptr;
  QLabel* drive_capacity_ = nullptr;
  QLabel* drive_free_ = nullptr;
  QSpinBox* drive_warning_ = nullptr;
  QSpinBox* drive_error_ = nullptr;
  QComboBox* available_processes_ = nullptr;
  QListWidget* processes_ = nullptr;
  QWidget* local_controls_ = nullptr;
  // Monitor settings.
  QLabel* monitor_title_ = nullptr;
  QLabel* monitor_driver_ = nullptr;
  QLabel* monitor_summary_ = nullptr;
  QLineEdit* monitor_password_ = nullptr;
  QCheckBox* watchdog_ = nullptr;
  QSpinBox* watchdog_timeout_ = nullptr;
  QCheckBox* linked_ = nullptr;
  QComboBox* linked_to_ = nullptr;
  // Recipient settings.
  QLabel* recipient_title_ = nullptr;
  QLabel* recipient_driver_ = nullptr;
  QLabel* recipient_summary_ = nullptr;
  QLineEdit* recipient_password_ = nullptr;
  QCheckBox* only_if_scheduled_ = nullptr;
  // Heartbeats.
  QCheckBox* send_heartbeats_ = nullptr;
  QComboBox* heartbeat_recipient_ = nullptr;
  QSpinBox* heartbeat_interval_ = nullptr;
  QCheckBox* database_heartbeats_ = nullptr;
  QSpinBox* database_heartbeat_interval_ = nullptr;
  // Group page.
  QLabel* group_title_ = nullptr;
  QTreeWidget* group_list_ = nullptr;
  QPushButton* group_add_ = nullptr;
  // Level page.
  QLabel* level_title_ = nullptr;
  QSpinBox* response_time_ = nullptr;
  QSpinBox* retries_ = nullptr;
  QSpinBox* delay_time_ = nullptr;
  QComboBox* start_hour_ = nullptr;
  QComboBox* end_hour_ = nullptr;
  QCheckBox* use_parent_ = nullptr;
  QCheckBox* fall_back_ = nullptr;
  QGroupBox* code_group_ = nullptr;
  QLineEdit* code_ = nullptr;
  QGroupBox* tag_group_ = nullptr;
  QTableWidget* tag_table_ = nullptr;
  // Level recipients.
  QLabel* level_recipients_title_ = nullptr;
  QTableWidget* level_recipient_table_ = nullptr;
};

}  // namespace telvar::editor
