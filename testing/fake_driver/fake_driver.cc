// A driver module for tests, steered through a control folder (see
// fake_driver_control.h). Built in variants that lack exports or report a
// newer interface version.
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/driver_abi.h"
#include "core/message.h"
#include "core/xml.h"
#include "drivers/toolkit/dialogs_companion.h"

#ifndef FAKE_VERSION
#define FAKE_VERSION 3
#endif

namespace {

// Per-handle state made by _QxDrv_Initialize and deleted only by _QxDrv_Shutdown. Every export
// casts the handle back with From, so the handle must come from Initialize and must not be used
// after Shutdown.
struct FakeDriver {
  std::filesystem::path folder;
  std::string last_error;
  // Counts Start calls over the handle's lifetime, so start_failures=N can fail the first N of
  // them.
  int start_attempts = 0;
  std::vector<std::filesystem::path> pending_messages;
  std::vector<std::filesystem::path> pending_replies;
  // Keeps lines appended by threads calling into the same handle from interleaving.
  std::mutex log_mutex;
};

FakeDriver* From(QxDrvHandle handle) { return static_cast<FakeDriver*>(handle); }

// Copies text into a caller buffer of `size` bytes, cut to size - 1 characters and always
// terminated. For example, 30 characters into a 16-byte buffer keeps 15.
void Put(char* buffer, size_t size, const std::string& text) {
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Reads the control file afresh on every call, so a test's Set takes effect on the driver's next
// call. Lines without '=' are ignored and a repeated key keeps its last value. A missing file
// gives an empty map, which leaves every behaviour at its default.
std::map<std::string, std::string> Control(const FakeDriver& d) {
  std::map<std::string, std::string> values;
  std::ifstream in(d.folder / "control");
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Returns fallback both when the key is absent and when its value cannot be read as an int. For
// example, "start_fail=yes" counts as 0.
int ControlInt(const std::map<std::string, std::string>& values, const std::string& key, int fallback = 0) {
  auto it = values.find(key);
  if (it == values.end()) return fallback;
  try {
    return std::stoi(it->second);
  } catch (...) {
    return fallback;
  }
}

// Opens, appends one line and closes on each call, so a reader in another process sees every
// finished line.
void Append(FakeDriver& d, const char* file, const std::string& line) {
  std::lock_guard lock(d.log_mutex);
  std::ofstream out(d.folder / file, std::ios::binary | std::ios::app);
  out << line << '\n';
}

// error_text, when set, overrides each operation's own text. That text is what
// _QxDrv_GetLastErrorText reports until the next failure.
void Fail(FakeDriver& d, const std::map<std::string, std::string>& control, const std::string& fallback) {
  auto it = control.find("error_text");
  d.last_error = it != control.end() ? it->second : fallback;
}

// Returns the files with the given extension, sorted so they come in name order. The error_code
// overload turns a missing folder into an empty list instead of an exception.
std::vector<std::filesystem::path> Files(const std::filesystem::path& folder, const char* extension) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == extension) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Delivers the first readable queued message into the caller's buffers, deleting each file as it
// is taken so nothing is delivered twice. A file that does not parse is dropped and the next one
// is tried. The return is 1 either way; a msgtime left at 0 means no message was delivered.
QxBool NextMessage(FakeDriver& d, char* origin, double* msgtime, int* tag, int* type, int* category, int* status,
                   char* text, char* reviser) {
  *msgtime = 0;
  while (!d.pending_messages.empty()) {
    std::filesystem::path file = d.pending_messages.front();
    d.pending_messages.erase(d.pending_messages.begin());
    std::string content = ReadFile(file);
    std::error_code error;
    std::filesystem::remove(file, error);
    telvar::TTelvarMessage record(45000.0);
    if (!telvar::FromPipeText(record, content, 1e9)) continue;
    // A record time not above 1.0 is reported as 45000.0, so a delivered message never carries the
    // 0 that means none.
    Put(origin, QXDRV_ORIGIN_SIZE, record.origincode);
    Put(text, QXDRV_TEXT_SIZE, record.eventtext);
    Put(reviser, QXDRV_REVISER_SIZE, record.reviser);
    *msgtime = record.msgtime > 1.0 ? record.msgtime : 45000.0;
    *tag = record.tagnumber;
    *type = record.type;
    *category = record.category;
    *status = record.status;
    return 1;
  }
  return 1;
}

// Parses the key=value file, deletes it and fills the outputs. A missing sequence reads as -1 and
// a missing recipient or status as 0. msgtime is 45000.0 for a delivered reply and stays 0 when
// the queue is empty.
QxBool NextReply(FakeDriver& d, int* recipient, double* msgtime, int* sequence, int* status, char* reviser) {
  *msgtime = 0;
  while (!d.pending_replies.empty()) {
    std::filesystem::path file = d.pending_replies.front();
    d.pending_replies.erase(d.pending_replies.begin());
    std::ifstream in(file);
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
      size_t equals = line.find('=');
      if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    in.close();
    std::error_code error;
    std::filesystem::remove(file, error);
    *recipient = ControlInt(values, "recipient");
    *sequence = ControlInt(values, "sequence", -1);
    *status = ControlInt(values, "status");
    // operator[] on the local map yields an empty reviser when the key is absent.
    Put(reviser, QXDRV_REVISER_SIZE, values["reviser"]);
    *msgtime = 45000.0;
    return 1;
  }
  return 1;
}

}  // namespace

extern "C" {

QXDRV_EXPORT int _QxDrv_GetVersion(void) { return FAKE_VERSION; }

QXDRV_EXPORT int _QxDrv_GetDescription(char* description) {
  Put(description, QXDRV_DESCRIPTION_SIZE, "Fake driver for tests");
  return 1;
}

// Without a handle it reports QXDRV_NOT_INITIALIZED_TEXT; otherwise it reports the text last
// stored by Fail, or an empty text if nothing has failed.
QXDRV_EXPORT QxBool _QxDrv_GetLastErrorText(QxDrvHandle handle, char* text) {
  if (handle == nullptr) {
    Put(text, QXDRV_ERROR_SIZE, QXDRV_NOT_INITIALIZED_TEXT);
    return 1;
  }
  Put(text, QXDRV_ERROR_SIZE, From(handle)->last_error);
  return 1;
}

// Returns nullptr when the properties are null, not loadable as XML, or lack the folder attribute
// of properties, as written by FakeDriverControl::DriverProperties.
QXDRV_EXPORT QxDrvHandle _QxDrv_Initialize(const char* driver_properties) {
  pugi::xml_document document;
  if (driver_properties == nullptr || !telvar::LoadXmlDocument(document, driver_properties)) return nullptr;
  std::string folder = telvar::ElementAttribute(document, "properties", "folder");
  if (folder.empty()) return nullptr;
  auto* driver = new FakeDriver;
  driver->folder = folder;
  // Setup and lifecycle calls each append their name to calls.log, which FakeDriverControl::Calls
  // returns in call order.
  Append(*driver, "calls.log", "Initialize");
  return driver;
}

QXDRV_EXPORT QxBool _QxDrv_AddMonitor(QxDrvHandle handle, int number, const char* properties) {
  if (handle == nullptr) return 0;
  Append(*From(handle), "calls.log", "AddMonitor " + std::to_string(number));
  return 1;
}

QXDRV_EXPORT QxBool _QxDrv_AddMonitorTag(QxDrvHandle handle, int monitor, int tag, const char*, const char* path) {
  if (handle == nullptr) return 0;
  Append(*From(handle), "calls.log",
         "AddMonitorTag " + std::to_string(monitor) + " " + std::to_string(tag) + " " + path);
  return 1;
}

QXDRV_EXPORT QxBool _QxDrv_AddRecipient(QxDrvHandle handle, int number, const char*) {
  if (handle == nullptr) return 0;
  Append(*From(handle), "calls.log", "AddRecipient " + std::to_string(number));
  return 1;
}

#ifndef FAKE_WITHOUT_INIT_ACTUATOR
QXDRV_EXPORT QxBool _QxDrv_InitActuator(QxDrvHandle handle, int number, int value) {
  if (handle == nullptr) return 0;
  Append(*From(handle), "calls.log", "InitActuator " + std::to_string(number) + " " + std::to_string(value));
  return 1;
}
#endif

// Start is counted and logged before the failure check, so failed attempts appear in calls.log and
// count toward start_failures. With start_failures=2, attempts 1 and 2 are <= 2 and fail, and the
// third returns 1. start_fail=1 fails every call.
QXDRV_EXPORT QxBool _QxDrv_Start(QxDrvHandle handle) {
  if (handle == nullptr) return 0;
  FakeDriver& d = *From(handle);
  auto control = Control(d);
  ++d.start_attempts;
  Append(d, "calls.log", "Start");
  if (ControlInt(control, "start_fail") != 0 || d.start_attempts <= ControlInt(control, "start_failures")) {
    Fail(d, control, "fake start failed");
    return 0;
  }
  return 1;
}

// Rescans messages/ on each first read. read_fail returns before the scan, so queued files stay on
// disk for a later attempt.
QXDRV_EXPORT QxBool _QxDrv_ReadFirstMessage(QxDrvHandle handle, char* origin, double* msgtime, int* tag, int* type,
                                            int* category, int* status, char* text, char* reviser, double* t1,
                                            double* t2) {
  if (handle == nullptr) return 0;
  FakeDriver& d = *From(handle);
  *t1 = *t2 = 0;
  auto control = Control(d);
  if (ControlInt(control, "read_fail") != 0) {
    Fail(d, control, "fake read failed");
    return 0;
  }
  d.pending_messages = Files(d.folder / "messages", ".msg");
  return NextMessage(d, origin, msgtime, tag, type, category, status, text, reviser);
}

// Continues through the last ReadFirstMessage snapshot without rescanning the folder or reading
// the control file.
QXDRV_EXPORT QxBool _QxDrv_ReadNextMessage(QxDrvHandle handle, char* origin, double* msgtime, int* tag, int* type,
                                           int* category, int* status, char* text, char* reviser, double* t1,
                                           double* t2) {
  if (handle == nullptr) return 0;
  *t1 = *t2 = 0;
  return NextMessage(*From(handle), origin, msgtime, tag, type, category, status, text, reviser);
}

// Writes "0|0" into the recipient and actuator fields, so FakeDriverControl::Sent splits every
// sent.log line the same way. The tag is stored in sequencenumber, and Sent moves it back.
QXDRV_EXPORT QxBool _QxDrv_SendReply(QxDrvHandle handle, const char* origin, double msgtime, int tag, int type,
                                     int category, int status, const char* text, const char* reviser) {
  if (handle == nullptr) return 0;
  FakeDriver& d = *From(handle);
  auto control = Control(d);
  if (ControlInt(control, "reply_fail") != 0) {
    Fail(d, control, "fake reply failed");
    return 0;
  }
  telvar::TTelvarMessage record(msgtime);
  record.pipepid = 1;
  record.origincode = origin;
  record.sequencenumber = tag;
  record.type = type;
  record.category = category;
  record.status = status;
  record.eventtext = text;
  record.reviser = reviser;
  Append(d, "sent.log", "reply|0|0|" + telvar::ToPipeText(record));
  return 1;
}

// As with messages, read_reply_fail returns before replies/ is scanned, leaving the files queued.
QXDRV_EXPORT QxBool _QxDrv_ReadFirstReply(QxDrvHandle handle, int* recipient, double* msgtime, int* sequence,
                                          int* status, char* reviser) {
  if (handle == nullptr) return 0;
  FakeDriver& d = *From(handle);
  auto control = Control(d);
  if (ControlInt(control, "read_reply_fail") != 0) {
    Fail(d, control, "fake reply read failed");
    return 0;
  }
  d.pending_replies = Files(d.folder / "replies", ".rpl");
  return NextReply(d, recipient, msgtime, sequence, status, reviser);
}

QXDRV_EXPORT QxBool _QxDrv_ReadNextReply(QxDrvHandle handle, int* recipient, double* msgtime, int* sequence,
                                         int* status, char* reviser) {
  if (handle == nullptr) return 0;
  return NextReply(*From(handle), recipient, msgtime, sequence, status, reviser);
}

// The four trailing ints are ignored. send_block_ms is applied before the failure check, so a
// failing send also waits first. A failed send goes to calls.log as SendFailed and never to
// sent.log.
QXDRV_EXPORT QxBool _QxDrv_SendMessage(QxDrvHandle handle, int recipient_number, int actuator, const char* origin_name,
                                       double event_time, int sequence, int type, int category, int status,
                                       const char* text, const char* recipient, const char* reviser, int, int, int,
                                       int) {
  if (handle == nullptr) return 0;
  FakeDriver& d = *From(handle);
  auto control = Control(d);
  if (int block = ControlInt(control, "send_block_ms"); block > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(block));  // a driver stuck in its device
  }
  if (ControlInt(control, "send_fail") != 0 || ControlInt(control, "send_fail_recipient", -1) == recipient_number) {
    Append(d, "calls.log", "SendFailed " + std::to_string(recipient_number));
    Fail(d, control, "fake send failed");
    return 0;
  }
  telvar::TTelvarMessage record(event_time);
  record.pipepid = 1;
  record.originname = origin_name;
  record.sequencenumber = sequence;
  record.type = type;
  record.category = category;
  record.status = status;
  record.eventtext = text;
  record.recipient = recipient;
  record.reviser = reviser;
  // Each line is the sequence and the microsecond count separated by a blank, e.g. "17 123456789"
  // for sequence 17.
  if (ControlInt(control, "send_times") != 0) {
    // For latency measurements: the sequence number and the monotonic clock
    // (shared by all processes of the machine) at the moment of the send.
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    Append(d, "send_times.log",
           std::to_string(sequence) + " " +
               std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
  }
  // Line layout: message|recipient number|actuator|pipe text.
  Append(d, "sent.log",
         "message|" + std::to_string(recipient_number) + "|" + std::to_string(actuator) + "|" +
             telvar::ToPipeText(record));
  return 1;
}

#ifndef FAKE_WITHOUT_STOP_SHUTDOWN
QXDRV_EXPORT QxBool _QxDrv_Stop(QxDrvHandle handle) {
  if (handle == nullptr) return 0;
  Append(*From(handle), "calls.log", "Stop");
  return 1;
}
#endif

// A null handle answers 1. Otherwise shutdown_allowed defaults to 1, so only a value reading as 0
// refuses.
QXDRV_EXPORT QxBool _QxDrv_IsShutdownAllowed(QxDrvHandle handle) {
  if (handle == nullptr) return 1;
  FakeDriver& d = *From(handle);
  Append(d, "calls.log", "IsShutdownAllowed");
  return ControlInt(Control(d), "shutdown_allowed", 1) != 0;
}

#ifndef FAKE_WITHOUT_STOP_SHUTDOWN
// Logs, optionally hangs for shutdown_block_ms, then deletes the state, so the handle must not be
// passed to any export afterwards.
QXDRV_EXPORT QxBool _QxDrv_Shutdown(QxDrvHandle handle) {
  if (handle == nullptr) return 0;
  Append(*From(handle), "calls.log", "Shutdown");
  if (int block = ControlInt(Control(*From(handle)), "shutdown_block_ms"); block > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(block));  // a driver that hangs while it closes its device
  }
  delete From(handle);
  return 1;
}
#endif

}  // extern "C"

// The edits go to QX_FAKE_dialogs.so beside the module, as in every real driver.
TELVAR_DIALOG_EXPORTS();
