#pragma once
// TProperties: the whole configuration of an installation as one program sees
// it: the engine's name, its drivers and recipients, the processes and drives
// the local monitor watches, heartbeat and sound settings, and the three
// schedule texts. Everything lives as named values and blobs in the database
// (TDatabaseParams, owned and recreated by every Load) under the key scheme of
// core/config/key_scheme.h; the HTTP receiver's port lives in the machine hive.
//
// Contract:
// - Used by the thread that built it (the engine's dispatcher, the editor's
//   main thread). Value lookups and updates go through the database object's
//   locked table, so a single GetValue/SetValue is safe from any thread; the
//   schedule queries lock their own cache and are safe from any thread too.
// - The machine hive and the clock must outlive the object.
// - Result codes are those of TDatabaseParams (kResultDone, kResultLoadFailed,
//   kResultSaveFailed, kResultNotFound); the reason of a failure is LastError().
// - Driver and recipient lists are owned by the caller that asked for them.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/key_scheme.h"
#include "core/database/database_params.h"
#include "core/datetime.h"
#include "core/schedule/mem_ini_file.h"
#include "core/schedule/schedule_query.h"
#include "platform/clock.h"
#include "platform/hive.h"

namespace telvar {

class TQXDRVDLL;

// Driver flag bits that the engine and the editor act on.
inline constexpr int kDriverProvidesMonitors = 0x01;
inline constexpr int kDriverSingleMonitor = 0x08;
inline constexpr int kDriverServesRecipients = 0x10;

// The native inter-engine driver that the editor creates in an empty configuration.
inline constexpr std::string_view kNativeDriverModule = "QX_TELVAR";
inline constexpr std::string_view kNativeDriverSummary = "Native Telvar Driver, for inter Telvar TCP/IP communication";
inline constexpr int kNativeDriverFlags = 21;

inline constexpr int kDefaultTcpPort = 4321;

// One configured driver.
class TDriver {
 public:
  TDriver();
  ~TDriver();
  TDriver(const TDriver&) = delete;
  TDriver& operator=(const TDriver&) = delete;

  // The loaded module; created when the drivers are read with modules, else null.
  std::unique_ptr<TQXDRVDLL> binder;
  std::string id;  // "D" + number
  std::string name;
  std::string summary;
  std::string module_name;  // file name in the program folder; ".so" is added when it has no extension
  std::string description;
  int flags = 0;
  std::string properties_document;  // the driver's own XML document, opaque here

  // The number by which the engine and the modules address the driver.
  int Number() const { return IdNumber(id); }
};

// One recipient.
class TRecipient {
 public:
  std::string id;  // "R" + number
  std::string name;
  std::string password;  // inter-engine channel credential of native-driver recipients
  std::string driver_id;
  int flags = 0;
  std::string properties_document;
  std::string summary;
  bool only_if_scheduled = false;

  // Run-time fields of the engine, never stored: the number of messages
  // dispatched to this recipient and not yet closed, and its driver.
  int open_count = 0;
  TDriver* driver = nullptr;

  int Number() const { return IdNumber(id); }
};

// An owning list of configuration records. Addresses stay valid while the
// record is in the list.
template <class T>
class TOwningList {
 public:
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  T& operator[](std::size_t i) { return *items_.at(i); }
  const T& operator[](std::size_t i) const { return *items_.at(i); }
  T& Add(std::unique_ptr<T> item) { return *items_.emplace_back(std::move(item)); }
  // Frees the record; false when it is not in the list.
  bool Remove(const T* item) {
    return std::erase_if(items_, [item](const std::unique_ptr<T>& own) { return own.get() == item; }) > 0;
  }
  void Clear() { items_.clear(); }
  const std::vector<std::unique_ptr<T>>& Items() const { return items_; }

 protected:
  std::vector<std::unique_ptr<T>> items_;
};

// Drivers keyed by ID, sorted by ID after reading.
class TDriverList : public TOwningList<TDriver> {
 public:
  // Ignoring letter case; null when missing.
  TDriver* Find(std::string_view id) const;
  void Sort();
};

// Recipients keyed by name, sorted by name after reading.
class TRecipientList : public TOwningList<TRecipient> {
 public:
  // By ID, ignoring letter case; null when missing.
  TRecipient* FindById(std::string_view id) const;
  TRecipient* FindByName(std::string_view name) const;
  void Sort();
};

enum class ScheduleKind { kLocalProcesses, kRecipients, kMonitors };

class TProperties final : public ConfigValueStore {
 public:
  // Creates the empty schedule texts, sets the port to 4321 and loads.
  TProperties(platform::SettingsHive& machine_hive, std::filesystem::path home,
              const platform::Clock& clock = platform::SystemClock());
  ~TProperties() override;
  TProperties(const TProperties&) = delete;
  TProperties& operator=(const TProperties&) = delete;

  // Replaces the database object by a new one and loads the values, the
  // dispatcher name, the watched processes and the schedule texts; then reads
  // TCPPort from the machine hive (a missing or bad value keeps the port).
  // kResultDone or kResultLoadFailed.
  int Load();
  // Whether the last Load (the constructor's included) succeeded.
  bool Loaded() const { return loaded_; }
  // Editor: writes name, processes and schedule texts, saves the database as
  // a whole in one transaction, and writes TCPPort to the machine hive
  // (hive errors ignored). kResultDone or kResultSaveFailed.
  int Save();

  const std::string& LastError() const { return last_error_; }
  TDatabaseParams& Database() { return *database_; }

  const std::string& DispatcherName() const { return dispatcher_name_; }
  void SetDispatcherName(std::string name) { dispatcher_name_ = std::move(name); }
  int TcpPort() const { return tcp_port_; }
  void SetTcpPort(int port) { tcp_port_ = port; }
  std::vector<std::string>& LocalProcesses() { return local_processes_; }
  const std::vector<std::string>& LocalProcesses() const { return local_processes_; }

  // The schedule texts. Edit... hands out the text for a change; the
  // schedule queries see the change at their next answer. Do not keep the
  // reference across later changes.
  const TMemIniFile& Schedules(ScheduleKind kind) const;
  TMemIniFile& EditSchedules(ScheduleKind kind);

  // Drivers and recipients (engine, editor).
  // Reads every driver of DrvCnt/DrvID n. With load_modules, each gets a
  // binder for its module in the module folder, initialised with its
  // properties document; a binder failure becomes the last error and the
  // driver stays in the list. The list is cleared first and sorted by ID.
  void ReadDrivers(TDriverList& drivers, bool load_modules = true);
  void ReadRecipients(TRecipientList& recipients);
  void ReadDriver(TDriver& driver);  // attributes and document of driver.id
  void ReadRecipient(TRecipient& recipient);
  void WriteDriver(const TDriver& driver);
  // False when the password could not be sealed (see WritePassword); the
  // other attributes are written all the same.
  bool WriteRecipient(const TRecipient& recipient);

  // Passwords are stored sealed under the machine's key (core/config/secret.h).
  // Reading a sealed text that the key does not open gives "" and sets the
  // last error; a text in the clear (older configurations) reads as it is.
  std::string ReadPassword(std::string_view key);
  // Creates the machine's key on first use. Without a key (the machine hive
  // cannot be written) or for a password longer than kMaxSealedSecretLength,
  // nothing is stored, the last error says why and the result is false; the
  // password is never stored in the clear. An empty password removes the key.
  bool WritePassword(std::string_view key, std::string_view password);
  std::string NewDriverID();
  std::string NewRecipientID();
  // 1 when found and deleted with all its keys, 5 when not in the list.
  int DeleteDriver(std::string_view id);
  // Also removes the recipient's schedule subject.
  int DeleteRecipient(std::string_view id);
  // Editor: when no driver is configured, adds the native driver; returns its
  // ID, or empty when drivers exist.
  std::string EnsureNativeDriver();

  // Folder the driver modules are loaded from (default: the program folder).
  void SetModuleFolder(std::filesystem::path folder) { module_folder_ = std::move(folder); }
  const std::filesystem::path& ModuleFolder() const { return module_folder_; }
  // The module file of a driver; empty when the name is not a plain file name
  // (a name with a folder part would load code from outside the program folder).
  std::filesystem::path ModuleFile(std::string_view module_name) const;

  // Schedule queries (engine): whether the subject is on at t in its schedule
  // text. An empty text or an unknown subject is off; a text that cannot be
  // read counts recipients as scheduled and monitors and processes as not.
  bool IsRecipientScheduled(std::string_view recipient_id, TDateTime t);
  bool IsMonitorScheduled(std::string_view monitor_id, TDateTime t);
  bool IsProcessScheduled(std::string_view process_name, TDateTime t);

  // Editor: adds a new enabled subject (schedule mode) named `display_name`
  // when the text has none under `subject_id`, and stores the text back.
  // False with the schedule error in LastError() when the text cannot be
  // read or written.
  bool EnsureScheduleSubject(ScheduleKind kind, std::string_view subject_id, std::string_view display_name);
  void RemoveScheduleSubject(ScheduleKind kind, std::string_view subject_id);

  // General settings with their defaults.
  int DiskspaceCheckInterval() const { return ReadInteger(*this, "DiskspaceCheckInterval", 25); }
  bool LocalMonitorEnabled() const { return ReadBool(*this, "LocalMonitorEnabled", true); }
  bool LocalMonitorAutoPopup() const { return ReadBool(*this, "LocalMonitorAutoPopupCheck", true); }
  bool LocalMonitorCopyToEventLog() const { return ReadBool(*this, "LocalMonitorCopyToEventLogCheck", false); }
  bool CheckDrive(char letter) const;
  int DriveWarningLevel(char letter) const;  // MB; 0 when empty
  int DriveErrorLevel(char letter) const;    // MB; 0 when empty
  bool SendHeartbeats() const { return ReadBool(*this, "SendHeartbeatsCheck", false); }
  std::string HeartbeatsRecipient() const { return ReadText(*this, "HeartbeatsRecipient"); }
  int HeartbeatsInterval() const { return ReadInteger(*this, "HeartbeatsInterval", 60); }
  // Sound files default to the program folder + "hint.wav" / "warning.wav" / "error.wav".
  std::string HintSoundFile() const { return SoundFile("HintSoundFile", "hint.wav"); }
  int HintSoundRepeatCount() const { return ReadInteger(*this, "HintSoundRepeatCount", 0); }
  std::string WarningSoundFile() const { return SoundFile("WarningSoundFile", "warning.wav"); }
  int WarningSoundRepeatCount() const { return ReadInteger(*this, "WarningSoundRepeatCount", 1); }
  std::string ErrorSoundFile() const { return SoundFile("ErrorSoundFile", "error.wav"); }
  int ErrorSoundRepeatCount() const { return ReadInteger(*this, "ErrorSoundRepeatCount", 1); }

  // ConfigValueStore, forwarded to the database object.
  int GetValue(std::string_view name, std::string& value) const override;
  int SetValue(std::string_view name, std::string_view value) override;
  void DeleteValue(std::string_view name) override;
  int GetBlob(std::string_view name, std::vector<std::string>& lines) const override;
  int SetBlob(std::string_view name, const std::vector<std::string>& lines) override;
  std::vector<std::string> ListValues(std::string_view prefix) const override;

 private:
  struct ScheduleText {
    TMemIniFile ini;
    std::unique_ptr<TScheduleQuery> query;
    bool query_stale = true;  // the query has not seen the current text yet
  };

  ScheduleText& Text(ScheduleKind kind);
  const ScheduleText& Text(ScheduleKind kind) const;
  bool IsScheduled(ScheduleKind kind, std::string_view id, TDateTime t, bool on_error);
  std::string SoundFile(std::string_view key, std::string_view file) const;
  void ReadTcpPort();

  platform::SettingsHive& machine_hive_;
  std::filesystem::path home_;
  const platform::Clock& clock_;
  std::filesystem::path module_folder_;

  ScheduleText local_process_schedules_;
  ScheduleText recipient_schedules_;
  ScheduleText monitor_schedules_;
  std::vector<std::string> local_processes_;
  std::string last_error_;
  std::unique_ptr<TDatabaseParams> database_;
  std::string dispatcher_name_;
  int tcp_port_ = kDefaultTcpPort;
  bool loaded_ = false;
};

// The blob names of the three schedule texts.
std::string_view ScheduleBlobName(ScheduleKind kind);

}  // namespace telvar
