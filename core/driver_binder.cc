/*
 * Loads a driver module, looks up its `_QxDrv_` exports into a table of function pointers, and
 * wraps each export in a method that turns std::string arguments into the zero-filled, fixed-size
 * buffers the ABI uses and copies driver-written buffers back. The constructor records load and
 * lookup failures in last_error_ and loaded_. A wrapper whose pointer is absent returns its
 * failure value, except InitActuator and ReadsProperties, which return true. Initialize stores the
 * handle that every run-time call passes back. Shutdown, also run by the destructor, fetches the
 * driver's error text before it releases that handle.
 */
#include "core/driver_binder.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace telvar {
namespace {

// Copies a driver-written buffer, trusting no terminator beyond its size.
std::string FromBuffer(const std::vector<char>& buffer) {
  // strnlen stops at the end of the vector when the driver left no NUL, so the copy never reads
  // past the buffer. Anything after the first NUL is dropped.
  return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

// Holds `text` in `size` zero-filled bytes, cut to size-1 so the last byte stays NUL. For example,
// a 40000-byte document in a 32768-byte buffer keeps only its first 32767 bytes.
std::vector<char> ToBuffer(const std::string& text, size_t size) {
  std::vector<char> buffer(size, '\0');
  std::memcpy(buffer.data(), text.data(), std::min(text.size(), size - 1));
  return buffer;
}

// Any non-zero byte counts as true, so a driver answering 2 or 255 succeeds just as one answering
// 1.
bool True(QxBool value) { return value != 0; }

}  // namespace

// For example, folder "drivers" with name "mail" gives "drivers/mail.so". A name such as "mail.v2"
// already has an extension and gets no ".so".
std::filesystem::path DriverModuleFile(const std::filesystem::path& folder, const std::string& module_name) {
  std::filesystem::path file(module_name);
  if (!file.has_extension()) file += ".so";
  return file.is_absolute() ? file : folder / file;
}

TQXDRVDLL::TQXDRVDLL(const std::filesystem::path& module_file) {
  std::filesystem::path file = module_file;
  // Same extension rule as DriverModuleFile, so a bare file name passed here is completed the same
  // way.
  if (!file.has_extension()) file += ".so";
  const std::string short_name = file.filename().string();
  int error_number = 0;
  std::string system_text;
  // An exception leaves module_ empty and fills last_error_ here. The generic message built at the
  // end is then skipped because last_error_ is no longer empty.
  try {
    module_ = platform::LoadedModule::Open(file, &system_text);
  } catch (...) {
    last_error_ = "Error: Loading collector driver: " + short_name + " failed!";
  }
  if (module_) {
    // `number` is the function number reported in the error text; 0 marks an optional export whose
    // absence is no error.
    struct Binding {
      int number;
      const char* name;
      void** slot;
    };
    // Gives each differently typed pointer member as void**, so one loop can store what Symbol
    // returns into all of them.
    auto slot = [](auto& pointer) { return reinterpret_cast<void**>(&pointer); };
    const Binding bindings[] = {
        {1, "_QxDrv_GetVersion", slot(exports_.get_version)},
        {2, "_QxDrv_GetDescription", slot(exports_.get_description)},
        {3, "_QxDrv_GetLastErrorText", slot(exports_.get_last_error_text)},
        {4, "_QxDrv_EditDriverProperties", slot(exports_.edit_driver_properties)},
        {5, "_QxDrv_EditMonitorProperties", slot(exports_.edit_monitor_properties)},
        {6, "_QxDrv_EditMonitorTagProperties", slot(exports_.edit_monitor_tag_properties)},
        {7, "_QxDrv_EditRecipientProperties", slot(exports_.edit_recipient_properties)},
        {8, "_QxDrv_Initialize", slot(exports_.initialize)},
        {9, "_QxDrv_AddMonitor", slot(exports_.add_monitor)},
        {10, "_QxDrv_AddMonitorTag", slot(exports_.add_monitor_tag)},
        {11, "_QxDrv_AddRecipient", slot(exports_.add_recipient)},
        {0, "_QxDrv_InitActuator", slot(exports_.init_actuator)},  // optional, no number
        {12, "_QxDrv_Start", slot(exports_.start)},
        {13, "_QxDrv_ReadFirstMessage", slot(exports_.read_first_message)},
        {14, "_QxDrv_ReadNextMessage", slot(exports_.read_next_message)},
        {15, "_QxDrv_SendReply", slot(exports_.send_reply)},
        {16, "_QxDrv_ReadFirstReply", slot(exports_.read_first_reply)},
        {17, "_QxDrv_ReadNextReply", slot(exports_.read_next_reply)},
        {18, "_QxDrv_SendMessage", slot(exports_.send_message)},
        {19, "_QxDrv_Stop", slot(exports_.stop)},
        {20, "_QxDrv_IsShutdownAllowed", slot(exports_.is_shutdown_allowed)},
        {21, "_QxDrv_Shutdown", slot(exports_.shutdown)},
        {0, "_QxDrv_CheckProperties", slot(exports_.check_properties)},  // optional, tools only
        {0, "_QxDrv_SetEditContext", slot(exports_.set_edit_context)},    // optional, editor only
    };
    // Lookup continues after a miss, so optional exports are still bound when a required one is
    // absent.
    for (const Binding& b : bindings) {
      *b.slot = module_->Symbol(b.name);
      if (*b.slot == nullptr && b.number != 0) {
        error_number = b.number;  // the last missing export wins
        // This replaces any text the loader wrote with the name of the missing symbol.
        system_text = std::string(b.name) + ": undefined symbol in " + short_name;
      }
    }
    // The version check runs after the lookup and reuses function number 1. A driver reporting
    // version 4 therefore fails with "Not loaded function#: 1" although every symbol was found.
    if (exports_.get_version != nullptr && exports_.get_version() > QXDRV_INTERFACE_VERSION) {
      error_number = 1;
      system_text = "interface version above " + std::to_string(QXDRV_INTERFACE_VERSION);
    }
  } else {
    // 99 marks a module that could not be opened; system_text then carries whatever Open wrote.
    error_number = 99;
  }
  // True only when the module opened, every numbered export resolved and the version is at most
  // QXDRV_INTERFACE_VERSION.
  loaded_ = error_number == 0;
  if (error_number != 0 && last_error_.empty()) {
    last_error_ = "Error: Loading collector driver: " + short_name +
                  ", Not loaded function#: " + std::to_string(error_number) + "\n" + system_text;
  }
}

TQXDRVDLL::~TQXDRVDLL() {
  // module_ is a member, destroyed after this body, so the driver's code is still loaded while
  // _QxDrv_Shutdown runs.
  if (loaded_ && handle_ != nullptr) Shutdown();
}

// 0 doubles as the answer for a module without the version export.
int TQXDRVDLL::GetVersion() const { return exports_.get_version != nullptr ? exports_.get_version() : 0; }

bool TQXDRVDLL::GetDescription(std::string& description) const {
  if (exports_.get_description == nullptr) return false;
  std::vector<char> buffer(QXDRV_DESCRIPTION_SIZE, '\0');
  int result = exports_.get_description(buffer.data());
  description = FromBuffer(buffer);
  // Only exactly 1 counts as success here, not any non-zero value. The description is copied out
  // even when the call fails.
  return result == 1;
}

int TQXDRVDLL::EditDriverProperties(std::string& properties, std::string& summary) const {
  // 0 is also the answer for a missing export, so the caller sees it the same as a dialog the user
  // did not accept.
  if (exports_.edit_driver_properties == nullptr) return 0;
  auto props = ToBuffer(properties, QXDRV_PROPERTIES_SIZE);
  std::vector<char> sum(QXDRV_SUMMARY_SIZE, '\0');
  int result = exports_.edit_driver_properties(props.data(), sum.data());
  properties = FromBuffer(props);
  summary = FromBuffer(sum);
  return result;
}

int TQXDRVDLL::EditMonitorProperties(const std::string& driver_properties, std::string& monitor_properties,
                                     std::string& summary) const {
  if (exports_.edit_monitor_properties == nullptr) return 0;
  auto props = ToBuffer(monitor_properties, QXDRV_PROPERTIES_SIZE);
  std::vector<char> sum(QXDRV_SUMMARY_SIZE, '\0');
  int result = exports_.edit_monitor_properties(driver_properties.c_str(), props.data(), sum.data());
  monitor_properties = FromBuffer(props);
  summary = FromBuffer(sum);
  return result;
}

int TQXDRVDLL::EditMonitorTagProperties(const std::string& driver_properties, const std::string& monitor_properties,
                                        int level_depth, std::string& tag_properties, std::string& tag_summary,
                                        std::string& tag_name, int& tag_type, int& tag_category) const {
  if (exports_.edit_monitor_tag_properties == nullptr) return 0;
  auto props = ToBuffer(tag_properties, QXDRV_PROPERTIES_SIZE);
  std::vector<char> sum(QXDRV_SUMMARY_SIZE, '\0');
  // The tag name goes in and comes back edited in its own buffer. tag_type and tag_category are
  // written straight through the caller's references.
  auto name = ToBuffer(tag_name, QXDRV_SUMMARY_SIZE);
  int result = exports_.edit_monitor_tag_properties(driver_properties.c_str(), monitor_properties.c_str(),
                                                    level_depth, props.data(), sum.data(), name.data(), &tag_type,
                                                    &tag_category);
  tag_properties = FromBuffer(props);
  tag_summary = FromBuffer(sum);
  tag_name = FromBuffer(name);
  return result;
}

int TQXDRVDLL::EditRecipientProperties(const std::string& driver_properties, std::string& recipient_properties,
                                       std::string& summary) const {
  if (exports_.edit_recipient_properties == nullptr) return 0;
  auto props = ToBuffer(recipient_properties, QXDRV_PROPERTIES_SIZE);
  std::vector<char> sum(QXDRV_SUMMARY_SIZE, '\0');
  int result = exports_.edit_recipient_properties(driver_properties.c_str(), props.data(), sum.data());
  recipient_properties = FromBuffer(props);
  summary = FromBuffer(sum);
  return result;
}

// `texts` points into `documents`, so the pointers stay valid for exactly the call. An empty
// vector passes count 0, which clears the driver's context.
void TQXDRVDLL::SetEditContext(const std::vector<std::string>& documents) const {
  if (exports_.set_edit_context == nullptr) return;
  std::vector<const char*> texts;
  texts.reserve(documents.size());
  for (const std::string& document : documents) texts.push_back(document.c_str());
  exports_.set_edit_context(texts.data(), static_cast<int>(texts.size()));
}

bool TQXDRVDLL::Initialize(const std::string& driver_properties) {
  if (exports_.initialize == nullptr) return false;
  // A null result leaves handle_ null, so LastErrorText and Shutdown will not call into the
  // driver.
  handle_ = exports_.initialize(driver_properties.c_str());
  return handle_ != nullptr;
}

bool TQXDRVDLL::AddMonitor(int monitor_number, const std::string& properties) {
  return exports_.add_monitor != nullptr && True(exports_.add_monitor(handle_, monitor_number, properties.c_str()));
}

bool TQXDRVDLL::AddMonitorTag(int monitor_number, int tag_number, const std::string& properties,
                              const std::string& path) {
  return exports_.add_monitor_tag != nullptr &&
         True(exports_.add_monitor_tag(handle_, monitor_number, tag_number, properties.c_str(), path.c_str()));
}

bool TQXDRVDLL::AddRecipient(int recipient_number, const std::string& properties) {
  return exports_.add_recipient != nullptr &&
         True(exports_.add_recipient(handle_, recipient_number, properties.c_str()));
}

bool TQXDRVDLL::ReadsProperties(const std::string& properties, std::string& reason) const {
  // Cleared first so that a true result never carries the reason from an earlier call.
  reason.clear();
  if (exports_.check_properties == nullptr) return true;
  std::vector<char> buffer(QXDRV_ERROR_SIZE, '\0');
  if (True(exports_.check_properties(properties.c_str(), buffer.data()))) return true;
  // Copied up to the first NUL; the buffer started zero-filled.
  reason = buffer.data();
  return false;
}

bool TQXDRVDLL::InitActuator(int recipient_number, int actuator_value) {
  // A missing optional export counts as success, so drivers without actuators need not export a
  // stub.
  if (exports_.init_actuator == nullptr) return true;
  return True(exports_.init_actuator(handle_, recipient_number, actuator_value));
}

bool TQXDRVDLL::Start() { return exports_.start != nullptr && True(exports_.start(handle_)); }
bool TQXDRVDLL::Stop() { return exports_.stop != nullptr && True(exports_.stop(handle_)); }
bool TQXDRVDLL::IsShutdownAllowed() {
  return exports_.is_shutdown_allowed != nullptr && True(exports_.is_shutdown_allowed(handle_));
}

bool TQXDRVDLL::ReadMessage(QxDrvReadMessageFn function, TTelvarMessage& record, bool& present) {
  // Reset before any return, so a failed or missing call never reports an item.
  present = false;
  if (function == nullptr) return false;
  std::vector<char> origin(QXDRV_ORIGIN_SIZE, '\0');
  std::vector<char> text(QXDRV_TEXT_SIZE, '\0');
  std::vector<char> reviser(QXDRV_REVISER_SIZE, '\0');
  double unused1 = 0, unused2 = 0;
  // The numeric fields are written straight into `record` by the driver. The texts are copied only
  // when the call succeeds.
  if (!True(function(handle_, origin.data(), &record.msgtime, &record.tagnumber, &record.type, &record.category,
                     &record.status, text.data(), reviser.data(), &unused1, &unused2))) {
    return false;
  }
  // A msgtime of 0 or 1.0 means nothing was pending: the result stays true but `present` is false.
  // A value such as 45000.5 counts as an item.
  present = record.msgtime > 1.0;
  record.origincode = FromBuffer(origin);
  record.eventtext = FromBuffer(text);
  record.reviser = FromBuffer(reviser);
  // kStatusDispatchedNotification coming from a driver is stored as kStatusNew; every other status
  // is kept as read.
  if (record.status == kStatusDispatchedNotification) record.status = kStatusNew;
  return true;
}

bool TQXDRVDLL::ReadReply(QxDrvReadReplyFn function, TTelvarMessage& record, bool& present) {
  present = false;
  if (function == nullptr) return false;
  std::vector<char> reviser(QXDRV_REVISER_SIZE, '\0');
  if (!True(function(handle_, &record.recipientid, &record.msgtime, &record.sequencenumber, &record.status,
                     reviser.data()))) {
    return false;
  }
  // Same presence rule as for messages, but reply statuses are kept exactly as the driver wrote
  // them.
  present = record.msgtime > 1.0;
  record.reviser = FromBuffer(reviser);
  return true;
}

bool TQXDRVDLL::ReadFirstMessage(TTelvarMessage& record, bool& present) {
  // First and next differ only in the export passed. The driver itself keeps the read position
  // between calls.
  return ReadMessage(exports_.read_first_message, record, present);
}
bool TQXDRVDLL::ReadNextMessage(TTelvarMessage& record, bool& present) {
  return ReadMessage(exports_.read_next_message, record, present);
}
bool TQXDRVDLL::ReadFirstReply(TTelvarMessage& record, bool& present) {
  return ReadReply(exports_.read_first_reply, record, present);
}
bool TQXDRVDLL::ReadNextReply(TTelvarMessage& record, bool& present) {
  return ReadReply(exports_.read_next_reply, record, present);
}

bool TQXDRVDLL::SendReply(const TTelvarMessage& r) {
  return exports_.send_reply != nullptr &&
         True(exports_.send_reply(handle_, r.origincode.c_str(), r.msgtime, r.tagnumber, r.type, r.category,
                                  r.status, r.eventtext.c_str(), r.reviser.c_str()));
}

bool TQXDRVDLL::SendMessage(const TTelvarMessage& r) {
  // Only the value handed to the driver is mapped; the record itself is left unchanged. The four
  // reserved arguments are always 0.
  int status = r.status == kStatusDispatchedNotification ? kStatusNew : r.status;
  return exports_.send_message != nullptr &&
         True(exports_.send_message(handle_, r.recipientid, r.actuatorvalue, r.originname.c_str(), r.eventtime,
                                    r.sequencenumber, r.type, r.category, status, r.eventtext.c_str(),
                                    r.recipient.c_str(), r.reviser.c_str(), 0, 0, 0, 0));
}

std::string TQXDRVDLL::LastErrorText() {
  // Without a handle the driver is not asked, and the stored error, such as a load failure, is
  // returned unchanged.
  if (exports_.get_last_error_text != nullptr && handle_ != nullptr) {
    std::vector<char> buffer(QXDRV_ERROR_SIZE, '\0');
    if (True(exports_.get_last_error_text(handle_, buffer.data()))) {
      std::string text = FromBuffer(buffer);
      // A false or empty answer keeps the previous error rather than clearing it.
      if (!text.empty()) last_error_ = std::move(text);
    }
  }
  return last_error_;
}

void TQXDRVDLL::Shutdown() {
  // Called while the handle is still valid, so the driver's last error stays in last_error_ after
  // the handle is gone.
  LastErrorText();
  if (handle_ != nullptr && exports_.shutdown != nullptr) exports_.shutdown(handle_);
  // Cleared even when the export is missing, so a second Shutdown or the destructor never calls
  // into the driver again.
  handle_ = nullptr;
}

bool TQXDRVDLL::IsDriverModule(const std::filesystem::path& module_file, std::string* description) {
  std::string ignored;
  // A temporary module of its own, released when `module` leaves scope; the loader's text is
  // ignored.
  auto module = platform::LoadedModule::Open(module_file, &ignored);
  if (!module) return false;
  auto get_version = module->Find<QxDrvGetVersionFn>("_QxDrv_GetVersion");
  auto get_description = module->Find<QxDrvGetDescriptionFn>("_QxDrv_GetDescription");
  // Checks only the version and description exports, not the full set the constructor requires,
  // and the description call must return exactly 1.
  if (get_version == nullptr || get_description == nullptr || get_version() > QXDRV_INTERFACE_VERSION) return false;
  std::vector<char> buffer(QXDRV_DESCRIPTION_SIZE, '\0');
  if (get_description(buffer.data()) != 1) return false;
  if (description != nullptr) *description = FromBuffer(buffer);
  return true;
}

}  // namespace telvar
