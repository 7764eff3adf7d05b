// The `_QxDrv_` exports of QX_TELVAR.so over TNativeDriver. No exception
// leaves an export; failures travel as results and the last error text. The
// table is written out here rather than with TELVAR_DRIVER_EXPORTS: this driver
// reads its settings from the installation's machine hive instead of a driver
// document, polls nothing (remote engines post to the receiver), sends replies
// to monitors, and takes its messages as separate fields.
#include <exception>
#include <string>

#include "core/config/secret.h"
#include "core/driver_abi.h"
#include "drivers/native/native_driver.h"
#include "drivers/toolkit/dialogs_companion.h"
#include "drivers/toolkit/driver_exports.h"
#include "platform/hive.h"
#include "platform/home.h"

namespace {

using telvar::TNativeDriver;

TNativeDriver* From(QxDrvHandle handle) { return static_cast<TNativeDriver*>(handle); }

using telvar::driver_exports::Put;
using telvar::driver_exports::Text;

// Nothing is ever pending: remote engines post to this engine's receiver.
QxBool NothingToRead(double* msgtime) {
  if (msgtime != nullptr) *msgtime = 0;
  return 1;
}

}  // namespace

// The property dialogs live in QX_TELVAR_dialogs.so.
TELVAR_DIALOG_EXPORTS();

extern "C" {

QXDRV_EXPORT int _QxDrv_GetVersion(void) { return QXDRV_INTERFACE_VERSION; }

QXDRV_EXPORT int _QxDrv_GetDescription(char* description) {
  if (description != nullptr) Put(description, QXDRV_DESCRIPTION_SIZE, telvar::kNativeDriverDescription);
  return 1;
}

QXDRV_EXPORT QxBool _QxDrv_GetLastErrorText(QxDrvHandle handle, char* text) {
  if (text == nullptr) return 0;
  try {
    Put(text, QXDRV_ERROR_SIZE, handle != nullptr ? From(handle)->LastError() : QXDRV_NOT_INITIALIZED_TEXT);
    return 1;
  } catch (...) {
    return 0;
  }
}

QXDRV_EXPORT QxDrvHandle _QxDrv_Initialize(const char*) {
  try {
    // The installation's own authority for HTTPS peers, when it has one.
    telvar::PostOptions options;
    const telvar::platform::IniFileHive hive(
        telvar::platform::InstallationHomeOf(reinterpret_cast<const void*>(&_QxDrv_Initialize)) / "machine.ini");
    options.ca_file = hive.Read(telvar::platform::kTelvarSection, telvar::kHttpsCaFileValue).value_or("");
    // The machine's key opens passwords that documents keep sealed.
    std::string secret_key = hive.Read(telvar::platform::kTelvarSection, telvar::kSecretKeyValue).value_or("");
    return new TNativeDriver(std::move(options), std::move(secret_key));
  } catch (...) {
    return nullptr;
  }
}

QXDRV_EXPORT QxBool _QxDrv_AddMonitor(QxDrvHandle handle, int monitor_number, const char* properties) {
  if (handle == nullptr) return 0;
  return From(handle)->AddMonitor(monitor_number, Text(properties)) ? 1 : 0;
}

QXDRV_EXPORT QxBool _QxDrv_AddMonitorTag(QxDrvHandle, int, int, const char*, const char*) { return 1; }

QXDRV_EXPORT QxBool _QxDrv_AddRecipient(QxDrvHandle handle, int recipient_number, const char* properties) {
  if (handle == nullptr) return 0;
  return From(handle)->AddRecipient(recipient_number, Text(properties)) ? 1 : 0;
}

QXDRV_EXPORT QxBool _QxDrv_Stop(QxDrvHandle handle) { return handle != nullptr ? 1 : 0; }

QXDRV_EXPORT QxBool _QxDrv_Start(QxDrvHandle handle) { return _QxDrv_Stop(handle); }

QXDRV_EXPORT QxBool _QxDrv_ReadFirstMessage(QxDrvHandle, char*, double* msgtime, int*, int*, int*, int*, char*,
                                           char*, double*, double*) {
  return NothingToRead(msgtime);
}

QXDRV_EXPORT QxBool _QxDrv_ReadNextMessage(QxDrvHandle, char*, double* msgtime, int*, int*, int*, int*, char*,
                                          char*, double*, double*) {
  return NothingToRead(msgtime);
}

QXDRV_EXPORT QxBool _QxDrv_ReadFirstReply(QxDrvHandle, int*, double* msgtime, int*, int*, char*) {
  return NothingToRead(msgtime);
}

QXDRV_EXPORT QxBool _QxDrv_ReadNextReply(QxDrvHandle, int*, double* msgtime, int*, int*, char*) {
  return NothingToRead(msgtime);
}

QXDRV_EXPORT QxBool _QxDrv_SendMessage(QxDrvHandle handle, int recipient_number, int, const char* origin_name,
                                      double event_time, int sequence_number, int type, int category, int status,
                                      const char* event_text, const char* recipient, const char* reviser, int, int,
                                      int, int) {
  if (handle == nullptr) return 0;
  try {
    return From(handle)->SendMessage(recipient_number, Text(origin_name), event_time, sequence_number, type,
                                     category, status, Text(event_text), Text(recipient), Text(reviser))
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

QXDRV_EXPORT QxBool _QxDrv_SendReply(QxDrvHandle handle, const char* origin_code, double msgtime, int tag_number,
                                    int type, int category, int status, const char* event_text,
                                    const char* reviser) {
  if (handle == nullptr) return 0;
  try {
    return From(handle)->SendReply(Text(origin_code), msgtime, tag_number, type, category, status, Text(event_text),
                                   Text(reviser))
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

QXDRV_EXPORT QxBool _QxDrv_IsShutdownAllowed(QxDrvHandle) { return 1; }

QXDRV_EXPORT QxBool _QxDrv_Shutdown(QxDrvHandle handle) {
  try {
    _QxDrv_Stop(handle);
    delete From(handle);
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"

TELVAR_DRIVER_DOCUMENT_CHECK_EXPORT(telvar::kNativeDriverIdentity)
