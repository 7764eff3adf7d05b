#pragma once
// The `_QxDrv_` export table of a driver module, written once for every driver
// class that fits its shape. A module states its driver class and description:
//
//   TELVAR_DRIVER_EXPORTS(telvar::serial::TSerialDriver, "Serial Device Driver, ...");
//
// and gets every export of core/driver_abi.h (the four dialog exports included,
// see dialogs_companion.h) except _QxDrv_InitActuator, which a module whose
// driver drives actuators adds with TELVAR_DRIVER_ACTUATOR_EXPORT(Driver). Each
// export keeps its name, C linkage and signature; the macros go into exactly
// one source file of the module, at namespace scope.
//
// What the driver class provides (D is the class, `doc` a std::string, `m` a
// TTelvarMessage, `present` a bool&):
//   D(doc, const platform::Clock&)                  built by _QxDrv_Initialize
//   bool AddMonitor(int, doc), AddMonitorTag(int, int, doc, doc),
//        AddRecipient(int, doc), Start(), Stop()
//   bool ReadFirstMessage(m, present), ReadNextMessage(m, present)
//   bool SendMessage(int recipient, int actuator_value, const m&)  or
//   bool SendMessage(const m&)        the recipient number, actuator value and
//                                     msgtime (= event time) travel in `m`
//   const std::string& LastError() const
// and, when it has them:
//   void SetLastError(std::string)    an exception's text becomes the last error
//   bool ReadNextReply(m, present)    replies; ReadFirstReply(m, present) too
//                                     when the first read differs (without
//                                     ReadNextReply: nothing is ever pending)
//   bool IsShutdownAllowed() const    (without it: always allowed)
//   InitActuator(int, int)            void or bool, for the actuator export
//
// Contract of the exports (on top of core/driver_abi.h): no exception leaves
// one; a null handle gives false (Shutdown: true, nothing to do); an exception
// gives false and, with SetLastError, its text as the last error; texts handed
// out are cut to the caller's buffer without splitting a UTF-8 character.
// Threads: those of core/driver_abi.h; nothing here holds state of its own.
#include <cstddef>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/driver_abi.h"
#include "core/message.h"
#include "drivers/toolkit/dialogs_companion.h"
#include "drivers/toolkit/property_document.h"
#include "platform/clock.h"

namespace telvar::driver_exports {

// Copies at most size-1 bytes of `text` and a terminator into `buffer`; a cut
// never splits a UTF-8 character. A null buffer or a size of 0 is left alone.
inline void Put(char* buffer, std::size_t size, std::string_view text) {
  if (!buffer || size == 0) return;
  std::size_t n = text.size();
  if (n > size - 1) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// An input text of the boundary; null reads as empty.
inline std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

template <typename Driver>
Driver* From(QxDrvHandle handle) {
  return static_cast<Driver*>(handle);
}

// Runs `body(driver)` for a live handle and turns its result into a QxBool. An
// exception becomes false; with SetLastError its message, after `prefix`,
// becomes the last error.
template <typename Driver, typename Body>
QxBool Guarded(QxDrvHandle handle, const char* prefix, Body body) {
  if (!handle) return 0;
  Driver& driver = *From<Driver>(handle);
  try {
    return body(driver) ? 1 : 0;
  } catch (const std::exception& e) {
    if constexpr (requires { driver.SetLastError(std::string()); }) {
      try {
        driver.SetLastError(std::string(prefix) + e.what());
      } catch (...) {
      }
    }
  } catch (...) {
  }
  return 0;
}

// The bodies of the exports for driver class `Driver`; the macros below only
// give them their C names.
template <typename Driver>
struct TDriverExports {
  static constexpr bool kHasReplies = requires(Driver& d, TTelvarMessage& m, bool& p) { d.ReadNextReply(m, p); };
  static constexpr bool kHasFirstReply = requires(Driver& d, TTelvarMessage& m, bool& p) { d.ReadFirstReply(m, p); };
  static constexpr bool kHasShutdownCheck = requires(const Driver& d) { d.IsShutdownAllowed(); };
  static constexpr bool kSendsWithRecipient = requires(Driver& d, const TTelvarMessage& m) { d.SendMessage(0, 0, m); };

  static int GetDescription(char* description, std::string_view text) {
    Put(description, QXDRV_DESCRIPTION_SIZE, text);
    return 1;
  }

  static QxBool GetLastErrorText(QxDrvHandle handle, char* text) {
    try {
      Put(text, QXDRV_ERROR_SIZE,
          handle ? From<Driver>(handle)->LastError() : std::string(QXDRV_NOT_INITIALIZED_TEXT));
      return 1;
    } catch (...) {
      return 0;
    }
  }

  static QxDrvHandle Initialize(const char* driver_properties) {
    try {
      return new Driver(Text(driver_properties), platform::SystemClock());
    } catch (...) {
      return nullptr;
    }
  }

  static QxBool AddMonitor(QxDrvHandle handle, int monitor_number, const char* properties) {
    return Guarded<Driver>(handle, "", [&](Driver& d) { return d.AddMonitor(monitor_number, Text(properties)); });
  }

  static QxBool AddMonitorTag(QxDrvHandle handle, int monitor_number, int tag_number, const char* properties,
                              const char* tag_path) {
    return Guarded<Driver>(handle, "", [&](Driver& d) {
      return d.AddMonitorTag(monitor_number, tag_number, Text(properties), Text(tag_path));
    });
  }

  static QxBool AddRecipient(QxDrvHandle handle, int recipient_number, const char* properties) {
    return Guarded<Driver>(handle, "", [&](Driver& d) { return d.AddRecipient(recipient_number, Text(properties)); });
  }

  static QxBool InitActuator(QxDrvHandle handle, int recipient_number, int actuator_value) {
    return Guarded<Driver>(handle, "", [&](Driver& d) {
      if constexpr (std::is_void_v<decltype(d.InitActuator(recipient_number, actuator_value))>) {
        d.InitActuator(recipient_number, actuator_value);
        return true;
      } else {
        return static_cast<bool>(d.InitActuator(recipient_number, actuator_value));
      }
    });
  }

  static QxBool Start(QxDrvHandle handle) {
    return Guarded<Driver>(handle, "", [](Driver& d) { return d.Start(); });
  }

  static QxBool Stop(QxDrvHandle handle) {
    return Guarded<Driver>(handle, "", [](Driver& d) { return d.Stop(); });
  }

  // The time stamps are cleared first: an item is present only when the
  // caller then finds *msgtime > 1.0.
  static QxBool ReadMessage(QxDrvHandle handle, bool first, char* origin_code, double* msgtime, int* tag_number,
                            int* type, int* category, int* status, char* event_text, double* unused_time1,
                            double* unused_time2) {
    if (msgtime) *msgtime = 0;
    if (unused_time1) *unused_time1 = 0;
    if (unused_time2) *unused_time2 = 0;
    return Guarded<Driver>(handle, "", [&](Driver& d) {
      TTelvarMessage record(0.0);
      bool present = false;
      const bool ok = first ? d.ReadFirstMessage(record, present) : d.ReadNextMessage(record, present);
      if (present) {
        Put(origin_code, QXDRV_ORIGIN_SIZE, record.origincode);
        if (msgtime) *msgtime = record.msgtime;
        if (tag_number) *tag_number = record.tagnumber;
        if (type) *type = record.type;
        if (category) *category = record.category;
        if (status) *status = record.status;
        Put(event_text, QXDRV_TEXT_SIZE, record.eventtext);
      }
      return ok;
    });
  }

  // Replies to monitors are not sent back by these drivers.
  static QxBool SendReply(QxDrvHandle handle) { return handle ? 1 : 0; }

  static QxBool ReadReply(QxDrvHandle handle, bool first, int* recipient_number, double* msgtime,
                          int* sequence_number, int* status, char* reviser) {
    if (msgtime) *msgtime = 0;
    if constexpr (!kHasReplies) {
      // Nothing is ever pending.
      return handle ? 1 : 0;
    } else {
      Put(reviser, QXDRV_REVISER_SIZE, "");
      return Guarded<Driver>(handle, "", [&](Driver& d) {
        TTelvarMessage record(0.0);
        bool present = false;
        bool ok;
        if constexpr (kHasFirstReply)
          ok = first ? d.ReadFirstReply(record, present) : d.ReadNextReply(record, present);
        else
          ok = d.ReadNextReply(record, present);
        if (present) {
          if (recipient_number) *recipient_number = record.recipientid;
          if (msgtime) *msgtime = record.msgtime;
          if (sequence_number) *sequence_number = record.sequencenumber;
          if (status) *status = record.status;
        }
        return ok;
      });
    }
  }

  static QxBool SendMessage(QxDrvHandle handle, int recipient_number, int actuator_value, const char* origin_name,
                            double event_time, int sequence_number, int type, int category, int status,
                            const char* event_text, const char* recipient, const char* reviser) {
    return Guarded<Driver>(handle, "Failed to send message, exception: ", [&](Driver& d) {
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
      if constexpr (kSendsWithRecipient) {
        return d.SendMessage(recipient_number, actuator_value, message);
      } else {
        message.msgtime = event_time;
        message.revisetime = event_time;
        message.recipientid = recipient_number;
        message.actuatorvalue = actuator_value;
        return d.SendMessage(message);
      }
    });
  }

  static QxBool IsShutdownAllowed(QxDrvHandle handle) {
    if constexpr (kHasShutdownCheck)
      return Guarded<Driver>(handle, "", [](Driver& d) { return d.IsShutdownAllowed(); });
    else
      return handle ? 1 : 0;
  }

  // Stops and frees the driver; the driver is freed even when stopping
  // failed, which the result then reports.
  static QxBool Shutdown(QxDrvHandle handle) {
    if (!handle) return 1;
    Driver* driver = From<Driver>(handle);
    bool stopped = true;
    try {
      driver->Stop();
    } catch (...) {
      stopped = false;
    }
    delete driver;
    return stopped ? 1 : 0;
  }
};

// The body of the optional _QxDrv_CheckProperties export.
inline QxBool CheckProperties(std::string_view identity, const char* properties, char* reason) {
  try {
    std::string why;
    const bool reads = ReadsPropertyDocument(Text(properties), identity, why);
    Put(reason, QXDRV_ERROR_SIZE, why);
    return reads ? 1 : 0;
  } catch (...) {
    Put(reason, QXDRV_ERROR_SIZE, "the document could not be checked");
    return 0;
  }
}

}  // namespace telvar::driver_exports

// _QxDrv_CheckProperties for a driver whose documents name it IDENTITY
// ("qx_sms"), so that configuration checks hear from the driver itself which
// documents it would ignore. Goes beside TELVAR_DRIVER_EXPORTS.
#define TELVAR_DRIVER_DOCUMENT_CHECK_EXPORT(IDENTITY)                                           \
  extern "C" QXDRV_EXPORT QxBool _QxDrv_CheckProperties(const char* properties, char* reason) { \
    return ::telvar::driver_exports::CheckProperties(IDENTITY, properties, reason);              \
  }

// The export table of a driver module over driver class DRIVER (a qualified
// name) with DESCRIPTION as _QxDrv_GetDescription's text.
#define TELVAR_DRIVER_EXPORTS(DRIVER, DESCRIPTION)                                                                  \
  TELVAR_DIALOG_EXPORTS();                                                                                         \
  extern "C" {                                                                                                     \
  QXDRV_EXPORT int _QxDrv_GetVersion(void) { return QXDRV_INTERFACE_VERSION; }                                     \
  QXDRV_EXPORT int _QxDrv_GetDescription(char* description) {                                                      \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::GetDescription(description, DESCRIPTION);             \
  }                                                                                                                \
  QXDRV_EXPORT QxBool _QxDrv_GetLastErrorText(QxDrvHandle handle, char* text) {                                    \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::GetLastErrorText(handle, text);                       \
  }                                                                                                                \
  QXDRV_EXPORT QxDrvHandle _QxDrv_Initialize(const char* driver_properties) {                                      \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::Initialize(driver_properties);                        \
  }                                                                                                                \
  QXDRV_EXPORT QxBool _QxDrv_AddMonitor(QxDrvHandle handle, int monitor_number, const char* monitor_properties) {  \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::AddMonitor(handle, monitor_number, monitor_properties); \
  }                                                                                                                \
  QXDRV_EXPORT QxBool _QxDrv_AddMonitorTag(QxDrvHandle handle, int monitor_number, int tag_number,                 \
                                           const char* tag_properties, const char* tag_path) {                     \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::AddMonitorTag(handle, monitor_number, tag_number,     \
                                                                           tag_properties, tag_path);              \
  }                                                                                                                \
  QXDRV_EXPORT QxBool _QxDrv_AddRecipient(QxDrvHandle handle, int recipient_number,                                \
                                          const char* recipient_properties) {                                      \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::AddRecipient(handle, recipient_number,                \
                                                                          recipient_properties);                   \
  }                                                                                                                \
  QXDRV_EXPORT QxBool _QxDrv_Start(QxDrvHandle handle) {                                                           \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::Start(handle);                                        \
  }                                                                                                                \
  QXDRV_EXPORT QxBool _QxDrv_Stop(QxDrvHandle handle) {                                                            \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::Stop(handle);                                         \
  }                                                                                                                \
  QXDRV_EXPORT QxBool _QxDrv_ReadFirstMessage(QxDrvHandle handle, char* origin_code, double* msgtime,              \
                                              int* tag_number, int* type, int* category, int* status,              \
                                              char* event_text, char*, double* unused_time1,                       \
                                              double* unused_time2) {                                              \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::ReadMessage(                                          \
        handle, true, origin_code, msgtime, tag_number, type, category, status, event_text, unused_time1,          \
        unused_time2);                                                                                             \
  }                                                                                                                \
  QXDRV_EXPORT QxBool _QxDrv_ReadNextMessage(QxDrvHandle handle, char* origin_code, double* msgtime,               \
                                             int* tag_number, int* type, int* category, int* status,               \
                                             char* event_text, char*, double* unused_time1,                        \
                                             double* unused_time2) {                                               \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::ReadMessage(                                          \
        handle, false, origin_code, msgtime, tag_number, type, category, status, event_text, unused_time1,         \
        unused_time2);                                                                                             \
  }                                                                                                                \
  QXDRV_EXPORT QxBool _QxDrv_SendReply(QxDrvHandle handle, const char*, double, int, int, int, int, const char*,   \
                                       const char*) {                                                              \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::SendReply(handle);                                    \
  }                                                                                                                \
  QXDRV_EXPORT QxBool _QxDrv_ReadFirstReply(QxDrvHandle handle, int* recipient_number, double* msgtime,            \
                                            int* sequence_number, int* status, char* reviser) {                    \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::ReadReply(handle, true, recipient_number, msgtime,    \
                                                                       sequence_number, status, reviser);          \
  }                                                                                                                \
  QXDRV_EXPORT QxBool _QxDrv_ReadNextReply(QxDrvHandle handle, int* recipient_number, double* msgtime,             \
                                           int* sequence_number, int* status, char* reviser) {                     \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::ReadReply(handle, false, recipient_number, msgtime,   \
                                                                       sequence_number, status, reviser);          \
  }                                                                                                                \
  QXDRV_EXPORT QxBool _QxDrv_SendMessage(QxDrvHandle handle, int recipient_number, int actuator_value,             \
                                         const char* origin_name, double event_time, int sequence_number,          \
                                         int type, int category, int status, const char* event_text,               \
                                         const char* recipient, const char* reviser, int, int, int, int) {         \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::SendMessage(                                          \
        handle, recipient_number, actuator_value, origin_name, event_time, sequence_number, type, category,        \
        status, event_text, recipient, reviser);                                                                   \
  }                                                                                                                \
  QXDRV_EXPORT QxBool _QxDrv_IsShutdownAllowed(QxDrvHandle handle) {                                               \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::IsShutdownAllowed(handle);                            \
  }                                                                                                                \
  QXDRV_EXPORT QxBool _QxDrv_Shutdown(QxDrvHandle handle) {                                                        \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::Shutdown(handle);                                     \
  }                                                                                                                \
  }                                                                                                                \
  static_assert(true, "")

// _QxDrv_InitActuator for a driver class that has InitActuator(int, int).
#define TELVAR_DRIVER_ACTUATOR_EXPORT(DRIVER)                                                                       \
  extern "C" QXDRV_EXPORT QxBool _QxDrv_InitActuator(QxDrvHandle handle, int recipient_number, int actuator_value) { \
    return ::telvar::driver_exports::TDriverExports<DRIVER>::InitActuator(handle, recipient_number, actuator_value); \
  }                                                                                                                \
  static_assert(true, "")
