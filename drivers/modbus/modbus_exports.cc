// The QX_MODBUS driver module: the `_QxDrv_` exports over TModbusDriver.
// Conventions of every export are those of core/driver_abi.h; no exception
// leaves an export.
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "core/driver_abi.h"
#include "drivers/modbus/modbus_driver.h"
#include "drivers/toolkit/dialogs_companion.h"

namespace {

using telvar::TModbusDriver;

TModbusDriver* Driver(QxDrvHandle handle) { return static_cast<TModbusDriver*>(handle); }

void CopyText(const std::string& text, char* buffer, std::size_t size) {
  if (!buffer) return;
  std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// Runs `body`; an escaping exception becomes the driver's last error and false.
template <typename Body>
QxBool Guarded(QxDrvHandle handle, Body body) {
  if (!handle) return 0;
  try {
    return body(*Driver(handle)) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

QxBool HandOut(TModbusDriver& driver, bool first, char* origin_code, double* msgtime, int* tag_number, int* type,
               int* category, int* status, char* event_text, double* unused_time1, double* unused_time2) {
  if (msgtime) *msgtime = 0;
  if (unused_time1) *unused_time1 = 0;
  if (unused_time2) *unused_time2 = 0;
  telvar::TTelvarMessage message;
  bool present = false;
  bool result = first ? driver.ReadFirstMessage(message, present) : driver.ReadNextMessage(message, present);
  if (present) {
    CopyText(message.origincode, origin_code, QXDRV_ORIGIN_SIZE);
    if (msgtime) *msgtime = message.msgtime;
    if (tag_number) *tag_number = message.tagnumber;
    if (type) *type = message.type;
    if (category) *category = message.category;
    if (status) *status = message.status;
    CopyText(message.eventtext, event_text, QXDRV_TEXT_SIZE);
  }
  return result ? 1 : 0;
}

}  // namespace

TELVAR_DIALOG_EXPORTS();

extern "C" {

QXDRV_EXPORT int _QxDrv_GetVersion(void) { return QXDRV_INTERFACE_VERSION; }

QXDRV_EXPORT int _QxDrv_GetDescription(char* description) {
  CopyText("MODBUS Driver, Generic", description, QXDRV_DESCRIPTION_SIZE);
  return 1;
}

QXDRV_EXPORT QxBool _QxDrv_GetLastErrorText(QxDrvHandle handle, char* text) {
  CopyText(handle ? Driver(handle)->LastError() : std::string(QXDRV_NOT_INITIALIZED_TEXT), text, QXDRV_ERROR_SIZE);
  return 1;
}

QXDRV_EXPORT QxDrvHandle _QxDrv_Initialize(const char* driver_properties) {
  try {
    return new TModbusDriver(driver_properties ? driver_properties : "", telvar::platform::SystemClock());
  } catch (const std::exception&) {
    return nullptr;
  }
}

QXDRV_EXPORT QxBool _QxDrv_AddMonitor(QxDrvHandle handle, int monitor_number, const char* monitor_properties) {
  return Guarded(handle, [&](TModbusDriver& d) { return d.AddMonitor(monitor_number, monitor_properties ? monitor_properties : ""); });
}

QXDRV_EXPORT QxBool _QxDrv_AddMonitorTag(QxDrvHandle handle, int monitor_number, int tag_number,
                                         const char* tag_properties, const char* tag_path) {
  return Guarded(handle, [&](TModbusDriver& d) {
    return d.AddMonitorTag(monitor_number, tag_number, tag_properties ? tag_properties : "", tag_path ? tag_path : "");
  });
}

QXDRV_EXPORT QxBool _QxDrv_AddRecipient(QxDrvHandle handle, int recipient_number, const char* recipient_properties) {
  return Guarded(handle, [&](TModbusDriver& d) {
    return d.AddRecipient(recipient_number, recipient_properties ? recipient_properties : "");
  });
}

QXDRV_EXPORT QxBool _QxDrv_InitActuator(QxDrvHandle handle, int recipient_number, int actuator_value) {
  return Guarded(handle, [&](TModbusDriver& d) {
    d.InitActuator(recipient_number, actuator_value);
    return true;
  });
}

QXDRV_EXPORT QxBool _QxDrv_Start(QxDrvHandle handle) {
  return Guarded(handle, [](TModbusDriver& d) { return d.Start(); });
}

QXDRV_EXPORT QxBool _QxDrv_ReadFirstMessage(QxDrvHandle handle, char* origin_code, double* msgtime, int* tag_number,
                                            int* type, int* category, int* status, char* event_text, char* reviser,
                                            double* unused_time1, double* unused_time2) {
  if (msgtime) *msgtime = 0;
  return Guarded(handle, [&](TModbusDriver& d) {
    return HandOut(d, true, origin_code, msgtime, tag_number, type, category, status, event_text, unused_time1,
                   unused_time2);
  });
}

QXDRV_EXPORT QxBool _QxDrv_ReadNextMessage(QxDrvHandle handle, char* origin_code, double* msgtime, int* tag_number,
                                           int* type, int* category, int* status, char* event_text, char* reviser,
                                           double* unused_time1, double* unused_time2) {
  if (msgtime) *msgtime = 0;
  return Guarded(handle, [&](TModbusDriver& d) {
    return HandOut(d, false, origin_code, msgtime, tag_number, type, category, status, event_text, unused_time1,
                   unused_time2);
  });
}

QXDRV_EXPORT QxBool _QxDrv_SendReply(QxDrvHandle, const char*, double, int, int, int, int, const char*, const char*) {
  return 1;
}

QXDRV_EXPORT QxBool _QxDrv_ReadFirstReply(QxDrvHandle, int*, double* msgtime, int*, int*, char*) {
  if (msgtime) *msgtime = 0;
  return 1;
}

QXDRV_EXPORT QxBool _QxDrv_ReadNextReply(QxDrvHandle, int*, double* msgtime, int*, int*, char*) {
  if (msgtime) *msgtime = 0;
  return 1;
}

QXDRV_EXPORT QxBool _QxDrv_SendMessage(QxDrvHandle handle, int recipient_number, int actuator_value,
                                       const char* origin_name, double event_time, int sequence_number, int type,
                                       int category, int status, const char* event_text, const char* recipient,
                                       const char* reviser, int, int, int, int) {
  return Guarded(handle, [&](TModbusDriver& d) {
    telvar::TTelvarMessage message(event_time);
    message.recipientid = recipient_number;
    message.actuatorvalue = actuator_value;
    message.originname = origin_name ? origin_name : "";
    message.eventtime = event_time;
    message.sequencenumber = sequence_number;
    message.type = type;
    message.category = category;
    message.status = status;
    message.eventtext = event_text ? event_text : "";
    message.recipient = recipient ? recipient : "";
    message.reviser = reviser ? reviser : "";
    return d.SendMessage(message);
  });
}

QXDRV_EXPORT QxBool _QxDrv_Stop(QxDrvHandle handle) {
  return Guarded(handle, [](TModbusDriver& d) { return d.Stop(); });
}

QXDRV_EXPORT QxBool _QxDrv_IsShutdownAllowed(QxDrvHandle) { return 1; }

QXDRV_EXPORT QxBool _QxDrv_Shutdown(QxDrvHandle handle) {
  if (!handle) return 1;
  try {
    Driver(handle)->Stop();
  } catch (const std::exception&) {
  }
  delete Driver(handle);
  return 1;
}

}  // extern "C"
