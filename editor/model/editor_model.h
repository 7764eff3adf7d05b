#pragma once
// TEditorModel: what the properties editor does with the configuration,
// apart from its widgets. It holds, as the editor's window shows them, the
// level tree (root "Dispatcher Default", the monitors with their sub-levels,
// and beside them the local monitor's level "LM"), the driver list, the
// recipient list, the TProperties of the installation, the unsaved-changes
// flag and whether a save happened since start.
//
// Every edit works on the in-memory configuration of TProperties; nothing
// reaches the database before Save, which writes the whole configuration in
// one transaction. (Handing out IDs updates the in-memory counters at once,
// so IDs are never handed out twice within one editing session.)
//
// Questions, errors, the selector, the schedule window and the service
// restart go through TEditorPrompts: the window answers them with its
// widgets, tests with a script. The model never touches a widget.
//
// Contract: main thread only. The machine hive outlives the model. Objects
// handed out (levels, drivers, recipients) stay valid until they are deleted
// through the model or the database is opened again.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/level.h"
#include "core/config/properties.h"
#include "platform/clock.h"
#include "platform/hive.h"

namespace telvar {
class TQXDRVDLL;
}

namespace telvar::editor {

enum class TAnswer { kYes, kNo, kCancel };

class TEditorPrompts {
 public:
  virtual ~TEditorPrompts() = default;
  // The selector: lines of "code=name"; the chosen index, or -1.
  virtual int Select(const std::string& title, const std::vector<std::string>& lines) = 0;
  // A warning with Yes/No; true for Yes.
  virtual bool Confirm(const std::string& text) = 0;
  // Yes/No/Cancel.
  virtual TAnswer Ask(const std::string& text) = 0;
  virtual void Error(const std::string& text) = 0;
  // The schedule window on `text` (one schedule list) for the subject `id`,
  // added with `display_name` when missing. True when the user accepted a
  // change; `text` then holds the list to keep.
  virtual bool EditSchedule(std::string& text, const std::string& id, const std::string& display_name) = 0;
  // (Re)starts the engine's service (and the display); shows its own
  // failure. True when the service was restarted.
  virtual bool RestartService() = 0;
};

// Texts the editor shows.
inline constexpr std::string_view kDispatcherDefaultName = "Dispatcher Default";
inline constexpr std::string_view kLocalMonitorId = "LM";
inline constexpr std::string_view kLocalMonitorName = "Local Monitor";
inline constexpr std::string_view kSelectDriverTitle = "Select driver";
inline constexpr std::string_view kSelectRecipientTitle = "Select recipient";
inline constexpr std::string_view kNotElevatedText =
    "Changing the \"Data Source\" requires that the application is started in system Administator mode!";
inline constexpr std::string_view kUnsavedOnCloseText =
    "There are some unsaved changes, do you want to save these changes before closing?";
inline constexpr std::string_view kRestartQuestionText =
    "You need to (re)start the Telvar Service before changes will take effect!\n\nDo you want to (re)start the "
    "Telvar Service?";
inline constexpr std::string_view kUnsavedOnSwitchText =
    "There are some unsaved changes, do you want to save these changes before switching to another database?";
inline constexpr std::size_t kMaxObjectNameLength = 50;
// Logins tried at start-up, the first included.
inline constexpr int kMaxDatabaseAttempts = 3;

// A driver module of the program folder, as "Add driver" offers it.
struct TDriverModuleEntry {
  std::string module_name;  // file name without ".so", as on disk
  std::string code;         // the same, upper-cased, as the selector shows it
  std::string description;
};

// A drive of the local monitor's drive list (machine-hive section "Drives").
struct TDriveEntry {
  char letter = 'C';
  std::string path;
  std::optional<std::uint64_t> capacity_mb;  // nothing when the file system cannot be asked
  std::optional<std::uint64_t> free_mb;
};

// The play choices of the sounds page.
enum class TSoundKind { kHint, kWarning, kError };
std::vector<std::string> SoundChoices(TSoundKind kind);
// The choice shown for a stored repeat count, and the count stored for a choice.
int SoundChoiceIndex(TSoundKind kind, int stored_value);
int SoundRepeatCount(TSoundKind kind, int choice_index);

// The receive modes of a level recipient ("Errors only", ...): the texts, the
// mode of stored flags, and the flags of a mode with the notifications box.
std::vector<std::string> ReceiveModes();
int ReceiveModeIndex(int flags);
int LevelRecipientFlags(int receive_mode_index, bool notifications);

// `base`, or `base` + " (n)" for the first n from 2 for which `taken` is false.
std::string FirstFreeName(const std::string& base, const std::function<bool(const std::string&)>& taken);
// Length in characters of a UTF-8 text.
std::size_t CharacterCount(std::string_view text);

class TEditorModel {
 public:
  struct Options {
    std::filesystem::path home;            // installation home (database, machine hive)
    std::filesystem::path program_folder;  // driver modules
    // Running program and service names; default: as the local monitor reads them.
    std::function<std::vector<std::string>()> running_names;
  };
  TEditorModel(platform::SettingsHive& machine_hive, Options options, TEditorPrompts& prompts);
  ~TEditorModel();
  TEditorModel(const TEditorModel&) = delete;
  TEditorModel& operator=(const TEditorModel&) = delete;

  // Start-up: opens the database and builds the configuration. On failure
  // shows the database's error; an elevated user then gets `login` (the
  // database login dialog, true when it stored new values) and another
  // attempt, up to kMaxDatabaseAttempts in all; a user who is not elevated
  // gets kNotElevatedText. False when the editor must close.
  bool Start(bool elevated, const std::function<bool()>& login);
  // Opens the database once and builds the configuration; false with the
  // reason in LastError(). A configuration without drivers gets the native
  // driver, stored at once.
  bool Open();
  const std::string& LastError() const { return last_error_; }
  // Whether Open succeeded (the configuration below exists).
  bool Opened() const { return root_ != nullptr; }

  // The configuration.
  TProperties& Properties() { return *properties_; }
  TLevel& Root() { return *root_; }
  TLevel& LocalMonitor() { return *local_monitor_; }
  TDriverList& Drivers() { return drivers_; }
  TRecipientList& Recipients() { return recipients_; }
  const std::filesystem::path& ProgramFolder() const { return options_.program_folder; }

  bool HasUnsavedChanges() const { return changed_; }
  bool SavedSinceStart() const { return saved_since_start_; }
  // Every edit made outside the operations below (a field of a page) calls this.
  void MarkChanged() { changed_ = true; }

  // Drivers.
  std::vector<TDriverModuleEntry> DriverModules() const;
  TDriver* AddDriver();
  bool EditDriver(TDriver& driver);
  bool DeleteDriver(TDriver& driver);
  void SetTcpPort(int port);

  // Monitors (the children of the root).
  TLevel* AddMonitor();
  TLevel* CloneMonitor(TLevel& source);
  bool DeleteMonitor(TLevel& monitor);
  bool RenameMonitor(TLevel& monitor, const std::string& name);
  bool EditMonitor(TLevel& monitor);
  // Switching the watchdog on gives the monitor a schedule subject and a
  // timeout of 30 when it had none.
  void SetWatchdog(TLevel& monitor, bool on);
  bool EditMonitorSchedule(TLevel& monitor);
  // The monitors another monitor may share the dispatch settings of.
  std::vector<TLevel*> LinkCandidates(const TLevel& monitor) const;
  std::vector<std::string> LinkingMonitorNames(const TLevel& monitor) const;

  // Recipients.
  TRecipient* AddRecipient();
  TRecipient* CloneRecipient(TRecipient& source);
  bool DeleteRecipient(TRecipient& recipient);
  bool RenameRecipient(TRecipient& recipient, const std::string& name);
  bool EditRecipient(TRecipient& recipient);
  bool EditRecipientSchedule(TRecipient& recipient);

  // Dispatch levels.
  static const TLevel* MonitorOf(const TLevel& level);
  // The caption of the code field, and whether the field or the tag list shows.
  std::string CodeCaption(const TLevel& level) const;
  bool ShowsCode(const TLevel& level) const;
  bool ShowsTags(const TLevel& level) const;
  TLevel* AddSubLevel(TLevel& parent);
  TLevel* CloneSubLevel(TLevel& source);
  bool DeleteSubLevel(TLevel& level);
  void RenameLevel(TLevel& level, const std::string& name);
  // Recipients not yet at the level with that category.
  std::vector<TRecipient*> LevelRecipientCandidates(const TLevel& level, int category) const;
  TLevelRecipient* AddLevelRecipient(TLevel& level, int category);
  void DeleteLevelRecipient(TLevel& level, TLevelRecipient& level_recipient);
  TLevelTag* AddTag(TLevel& level);
  bool EditTag(TLevel& level, TLevelTag& tag);
  bool DeleteTag(TLevel& level, TLevelTag& tag);

  // Local monitor.
  std::vector<TDriveEntry> Drives() const;
  void SetCheckDrive(char letter, bool on);
  void SetDriveLevels(char letter, int warning_mb, int error_mb);
  void SetCurrentDrive(char letter);
  // Running program and service names, each once (ignoring case).
  std::vector<std::string> AvailableProcessNames() const;
  bool AddProcess(const std::string& name);
  bool DeleteProcess(const std::string& name);
  bool EditProcessSchedule(const std::string& name);
  // A stored value of the general settings ("LocalMonitorEnabled", ...).
  void SetSetting(std::string_view key, std::string_view value);

  // Saving: drivers and recipients, the level tree, TProperties and the port,
  // in one transaction. kResultDone or kResultSaveFailed (LastError()).
  int Save();
  // The close question and the restart question; true when the window may close.
  bool RequestClose();
  // Before the login dialog of "Change Data Source"; false when cancelled or
  // the save failed.
  bool PrepareDataSourceChange();

 private:
  TQXDRVDLL* BinderOf(TDriver& driver);
  // Hands the driver the documents of its monitors and recipients other than
  // `edited` (unsaved ones included) before one of its dialogs opens.
  void ShareEditContext(const TDriver& driver, TQXDRVDLL& binder, const void* edited) const;
  void RenameScheduleSubject(ScheduleKind kind, const std::string& id, const std::string& name);
  bool EditSchedule(ScheduleKind kind, const std::string& id, const std::string& display_name);
  std::vector<TDriver*> DriversWithFlag(int flag) const;

  platform::SettingsHive& machine_hive_;
  Options options_;
  TEditorPrompts& prompts_;
  std::unique_ptr<TLevel> root_;
  std::unique_ptr<TLevel> local_monitor_;
  TDriverList drivers_;
  TRecipientList recipients_;
  std::unique_ptr<TProperties> properties_;
  bool changed_ = false;
  bool saved_since_start_ = false;
  std::string last_error_;
};

}  // namespace telvar::editor
