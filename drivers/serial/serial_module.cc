// The exports of the serial driver module QX_Serial.so. Each export checks its
// handle, forwards to the TSerialDriver behind it and turns every exception into
// a result and a last-error text: nothing raised crosses the module boundary.
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "core/driver_abi.h"
#include "core/message.h"
#include "drivers/serial/serial_driver.h"
#include "drivers/toolkit/dialogs_companion.h"

namespace {

using telvar::TTelvarMessage;
using telvar::serial::TSerialDriver;

TSerialDriver* From(QxDrvHandle handle) { return static_cast<TSerialDriver*>(handle); }

// Copies at most size-1 bytes and a terminator; a cut never splits a UTF-8
// character.
void Put(char* buffer, std::size_t size, std::string_view text) {
  if (!buffer || size == 0) return;
  std::size_t n = text.size();
  if (n > size - 1) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// Runs `body` for a live handle; an exception becomes `failed` with its
// message, prefixed by `prefix`, as the last error.
template <typename Body>
QxBool Guarded(QxDrvHandle handle, const char* prefix, Body body) {
  if (!handle) return 0;
  try {
    return body(*From(handle)) ? 1 : 0;
  } catch (const std::exception& e) {
    try {
      From(handle)->SetLastError(std::string(prefix) + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return 0;
}

QxBool HandOut(bool ok, bool present, const TTelvarMessage& record, char* origin_code,
               double* msgtime, int* tag_number, int* type, int* category, int* status, char* event_text) {
  if (present) {
    Put(origin_code, QXDRV_ORIGIN_SIZE, record.origincode);
    if (msgtime) *msgtime = record.msgtime;
    if (tag_number) *tag_number = record.tagnumber;
    if (type) *type = record.type;
    if (category) *category = record.category;
    if (status) *status = record.status;
    Put(event_text, QXDRV_TEXT_SIZE, record.eventtext);
  }
  return ok ? 1 : 0;
}

void ClearTimes(double* msgtime, double* unused_time1, double* unused_time2) {
  if (msgtime) *msgtime = 0;
  if (unused_time1) *unused_time1 = 0;
  if (unused_time2) *unused_time2 = 0;
}

}  // namespace

TELVAR_DIALOG_EXPORTS();

extern "C" {

QXDRV_EXPORT int _QxDrv_GetVersion(void) { return QXDRV_INTERFACE_VERSION; }

QXDRV_EXPORT int _QxDrv_GetDescription(char* description) {
  Put(description, QXDRV_DESCRIPTION_SIZE, "Serial Device Driver, for devices accepting/outputting ASCII data, Generic");
  return 1;
}

QXDRV_EXPORT QxBool _QxDrv_GetLastErrorText(QxDrvHandle handle, char* text) {
  try {
    Put(text, QXDRV_ERROR_SIZE, handle ? From(handle)->LastError() : std::string(QXDRV_NOT_INITIALIZED_TEXT));
    return 1;
  } catch (...) {
    return 0;
  }
}

QXDRV_EXPORT QxDrvHandle _QxDrv_Initialize(const char* driver_properties) {
  try {
    return new TSerialDriver(Text(driver_properties), telvar::platform::SystemClock());
  } catch (...) {
    return nullptr;
  }
}

QXDRV_EXPORT QxBool _QxDrv_AddMonitor(QxDrvHandle handle, int monitor_number, const char* monitor_properties) {
  return Guarded(handle, "", [&](TSerialDriver& d) { return d.AddMonitor(monitor_number, Text(monitor_properties)); });
}

QXDRV_EXPORT QxBool _QxDrv_AddMonitorTag(QxDrvHandle handle, int monitor_number, int tag_number,
                                         const char* tag_properties, const char* tag_path) {
  return Guarded(handle, "", [&](TSerialDriver& d) {
    return d.AddMonitorTag(monitor_number, tag_number, Text(tag_properties), Text(tag_path));
  });
}

QXDRV_EXPORT QxBool _QxDrv_AddRecipient(QxDrvHandle handle, int recipient_number, const char* recipient_properties) {
  return Guarded(handle, "",
                 [&](TSerialDriver& d) { return d.AddRecipient(recipient_number, Text(recipient_properties)); });
}

QXDRV_EXPORT QxBool _QxDrv_Start(QxDrvHandle handle) {
  return Guarded(handle, "", [](TSerialDriver& d) { return d.Start(); });
}

QXDRV_EXPORT QxBool _QxDrv_Stop(QxDrvHandle handle) {
  return Guarded(handle, "", [](TSerialDriver& d) { return d.Stop(); });
}

QXDRV_EXPORT QxBool _QxDrv_ReadFirstMessage(QxDrvHandle handle, char* origin_code, double* msgtime, int* tag_number,
                                            int* type, int* category, int* status, char* event_text, char* reviser,
                                            double* unused_time1, double* unused_time2) {
  (void)reviser;
  ClearTimes(msgtime, unused_time1, unused_time2);
  return Guarded(handle, "", [&](TSerialDriver& d) {
    TTelvarMessage record(0.0);
    bool present = false;
    bool ok = d.ReadFirstMessage(record, present);
    return HandOut(ok, present, record, origin_code, msgtime, tag_number, type, category, status, event_text) != 0;
  });
}

QXDRV_EXPORT QxBool _QxDrv_ReadNextMessage(QxDrvHandle handle, char* origin_code, double* msgtime, int* tag_number,
                                           int* type, int* category, int* status, char* event_text, char* reviser,
                                           double* unused_time1, double* unused_time2) {
  (void)reviser;
  ClearTimes(msgtime, unused_time1, unused_time2);
  return Guarded(handle, "", [&](TSerialDriver& d) {
    TTelvarMessage record(0.0);
    bool present = false;
    bool ok = d.ReadNextMessage(record, present);
    return HandOut(ok, present, record, origin_code, msgtime, tag_number, type, category, status, event_text) != 0;
  });
}

// Replies to monitors are not sent back to the device.
QXDRV_EXPORT QxBool _QxDrv_SendReply(QxDrvHandle handle, const char*, double, int, int, int, int, const char*,
                                     const char*) {
  return handle ? 1 : 0;
}

static QxBool ReadReply(QxDrvHandle handle, bool first, int* recipient_number, double* msgtime,
                        int* sequence_number, int* status, char* reviser) {
  if (msgtime) *msgtime = 0;
  Put(reviser, QXDRV_REVISER_SIZE, "");
  return Guarded(handle, "", [&](TSerialDriver& d) {
    TTelvarMessage record(0.0);
    bool present = false;
    bool ok = first ? d.ReadFirstReply(record, present) : d.ReadNextReply(record, present);
    if (present) {
      if (recipient_number) *recipient_number = record.recipientid;
      if (msgtime) *msgtime = record.msgtime;
      if (sequence_number) *sequence_number = record.sequencenumber;
      if (status) *status = record.status;
    }
    return ok;
  });
}

QXDRV_EXPORT QxBool _QxDrv_ReadFirstReply(QxDrvHandle handle, int* recipient_number, double* msgtime,
                                          int* sequence_number, int* status, char* reviser) {
  return ReadReply(handle, true, recipient_number, msgtime, sequence_number, status, reviser);
}

QXDRV_EXPORT QxBool _QxDrv_ReadNextReply(QxDrvHandle handle, int* recipient_number, double* msgtime,
                                         int* sequence_number, int* status, char* reviser) {
  return ReadReply(handle, false, recipient_number, msgtime, sequence_number, status, reviser);
}

QXDRV_EXPORT QxBool _QxDrv_SendMessage(QxDrvHandle handle, int recipient_number, int actuator_value,
                                       const char* origin_name, double event_time, int sequence_number, int type,
                                       int category, int status, const char* event_text, const char* recipient,
                                       const char* reviser, int, int, int, int) {
  return Guarded(handle, "Failed to send message, exception: ", [&](TSerialDriver& d) {
    TTelvarMessage message(0.0);
    message.eventtime = event_time;
    message.sequencenumber = sequence_number;
    message.type = type;
    message.category = category;
    message.status = status;
    message.originname = Text(origin_name);
    message.eventtext = Text(event_text);
    message.recipient = Text(recipient);
    message.reviser = Text(reviser);
    return d.SendMessage(recipient_number, actuator_value, message);
  });
}

QXDRV_EXPORT QxBool _QxDrv_IsShutdownAllowed(QxDrvHandle handle) {
  return Guarded(handle, "", [](TSerialDriver& d) { return d.IsShutdownAllowed(); });
}

QXDRV_EXPORT QxBool _QxDrv_Shutdown(QxDrvHandle handle) {
  if (!handle) return 1;
  try {
    From(handle)->Stop();
    delete From(handle);
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
