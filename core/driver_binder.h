#pragma once
// `TQXDRVDLL`: one loaded driver module with its `_QxDrv_` exports bound.
//
// Created and initialised on one thread (the engine's dispatcher, or the
// editor); afterwards the run-time calls come from the driver's own thread and
// Shutdown from the thread that releases the configuration. No locking inside:
// the callers keep to that order (see core/driver_abi.h).
//
// A binder whose module could not be loaded, or that lacks a function, answers
// every call to a missing function with its failure result (false, 0, no
// handle), so callers take their failure paths instead of crashing.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/driver_abi.h"
#include "core/message.h"
#include "platform/module.h"

namespace telvar {

class TQXDRVDLL {
 public:
  // Loads the module (".so" is added to a file name without extension) and
  // binds every export. Never throws; see Loaded() and LastError().
  explicit TQXDRVDLL(const std::filesystem::path& module_file);
  // Shuts the driver down when it is initialised, then unloads the module.
  ~TQXDRVDLL();
  TQXDRVDLL(const TQXDRVDLL&) = delete;
  TQXDRVDLL& operator=(const TQXDRVDLL&) = delete;

  // True when the module was loaded and every required export was found.
  bool Loaded() const { return loaded_; }
  // The binder's last error; empty when there is none.
  const std::string& LastError() const { return last_error_; }
  QxDrvHandle Handle() const { return handle_; }

  // Editor side: listing and dialogs.
  int GetVersion() const;
  bool GetDescription(std::string& description) const;
  int EditDriverProperties(std::string& properties, std::string& summary) const;
  int EditMonitorProperties(const std::string& driver_properties, std::string& monitor_properties,
                            std::string& summary) const;
  int EditMonitorTagProperties(const std::string& driver_properties, const std::string& monitor_properties,
                               int level_depth, std::string& tag_properties, std::string& tag_summary,
                               std::string& tag_name, int& tag_type, int& tag_category) const;
  int EditRecipientProperties(const std::string& driver_properties, std::string& recipient_properties,
                              std::string& summary) const;
  // The documents of the driver's other monitors and recipients, before an
  // edit of one of them; nothing happens when the module lacks the optional
  // export.
  void SetEditContext(const std::vector<std::string>& documents) const;

  // True when the driver handed out a handle.
  bool Initialize(const std::string& driver_properties);
  bool AddMonitor(int monitor_number, const std::string& properties);
  bool AddMonitorTag(int monitor_number, int tag_number, const std::string& properties, const std::string& path);
  bool AddRecipient(int recipient_number, const std::string& properties);
  // True without a call when the module lacks the optional export.
  bool InitActuator(int recipient_number, int actuator_value);
  // Tools: whether the driver reads `properties` as its own document; false
  // with the driver's reason. A module without the optional check export is
  // taken at its word (true). Needs no Initialize.
  bool ReadsProperties(const std::string& properties, std::string& reason) const;
  bool Start();
  bool Stop();
  bool IsShutdownAllowed();

  // Read calls return the driver's result; `present` tells whether an item
  // came (msgtime > 1.0). Messages read with status 21 arrive as 0.
  bool ReadFirstMessage(TTelvarMessage& record, bool& present);
  bool ReadNextMessage(TTelvarMessage& record, bool& present);
  bool ReadFirstReply(TTelvarMessage& record, bool& present);
  bool ReadNextReply(TTelvarMessage& record, bool& present);
  bool SendReply(const TTelvarMessage& record);
  // Status 21 is handed to the driver as 0.
  bool SendMessage(const TTelvarMessage& record);

  // Asks the driver for its error text; a non-empty answer replaces the
  // binder's last error. Returns the last error.
  std::string LastErrorText();
  // LastErrorText, then _QxDrv_Shutdown when there is a handle; the handle is 0 afterwards.
  void Shutdown();

  // A module of the program folder counts as a driver when it has version and
  // description exports, a version of 3 or less and a description.
  static bool IsDriverModule(const std::filesystem::path& module_file, std::string* description);

 private:
  struct Exports {
    QxDrvGetVersionFn get_version = nullptr;
    QxDrvGetDescriptionFn get_description = nullptr;
    QxDrvGetLastErrorTextFn get_last_error_text = nullptr;
    QxDrvEditDriverPropertiesFn edit_driver_properties = nullptr;
    QxDrvEditMonitorPropertiesFn edit_monitor_properties = nullptr;
    QxDrvEditMonitorTagPropertiesFn edit_monitor_tag_properties = nullptr;
    QxDrvEditRecipientPropertiesFn edit_recipient_properties = nullptr;
    QxDrvInitializeFn initialize = nullptr;
    QxDrvAddMonitorFn add_monitor = nullptr;
    QxDrvAddMonitorTagFn add_monitor_tag = nullptr;
    QxDrvAddRecipientFn add_recipient = nullptr;
    QxDrvInitActuatorFn init_actuator = nullptr;  // optional
    QxDrvStartFn start = nullptr;
    QxDrvReadMessageFn read_first_message = nullptr;
    QxDrvReadMessageFn read_next_message = nullptr;
    QxDrvSendReplyFn send_reply = nullptr;
    QxDrvReadReplyFn read_first_reply = nullptr;
    QxDrvReadReplyFn read_next_reply = nullptr;
    QxDrvSendMessageFn send_message = nullptr;
    QxDrvStopFn stop = nullptr;
    QxDrvIsShutdownAllowedFn is_shutdown_allowed = nullptr;
    QxDrvShutdownFn shutdown = nullptr;
    QxDrvCheckPropertiesFn check_properties = nullptr;  // optional
    QxDrvSetEditContextFn set_edit_context = nullptr;   // optional
  };

  bool ReadMessage(QxDrvReadMessageFn function, TTelvarMessage& record, bool& present);
  bool ReadReply(QxDrvReadReplyFn function, TTelvarMessage& record, bool& present);

  std::unique_ptr<platform::LoadedModule> module_;
  std::string last_error_;
  QxDrvHandle handle_ = nullptr;
  bool loaded_ = false;
  Exports exports_;
};

// The module file of a configured module name: ".so" added when the name has
// no extension, in `folder` unless the name is a path of its own.
std::filesystem::path DriverModuleFile(const std::filesystem::path& folder, const std::string& module_name);

}  // namespace telvar
