#pragma once
// The four `_QxDrv_Edit…` exports of a dialogs companion, written once. Each
// builds the edit call of its kind for the driver's document identity and
// hands it to RunEdit with the factory of its dialog (property_dialog.h):
//
//   TELVAR_DIALOGS_EXPORTS(telvar::modbus::Identity(), TModbusDriverDialog, TModbusMonitorDialog,
//                          TModbusTagDialog, TModbusRecipientDialog)
//
// A companion whose edit of one kind does more (the serial driver's monitor
// in command mode) writes that export itself and uses the single-export
// macros for the others. IDENTITY is evaluated on every edit. The macros go
// into exactly one source file of the companion, at global scope; each export
// keeps its name, C linkage and the signature of core/driver_abi.h.
#include "core/driver_abi.h"
#include "drivers/toolkit/dialogs/property_dialog.h"

#define TELVAR_DIALOGS_DRIVER_EXPORT(IDENTITY, DIALOG)                                                   \
  extern "C" QXDRV_EXPORT int _QxDrv_EditDriverProperties(char* driver_properties, char* summary) {     \
    return ::telvar::dialogs::RunEdit(::telvar::dialogs::MakeDriverCall(IDENTITY, driver_properties, summary), \
                                      ::telvar::dialogs::Factory<DIALOG>());                             \
  }

#define TELVAR_DIALOGS_MONITOR_EXPORT(IDENTITY, DIALOG)                                                       \
  extern "C" QXDRV_EXPORT int _QxDrv_EditMonitorProperties(const char* driver_properties,                   \
                                                           char* monitor_properties, char* summary) {       \
    return ::telvar::dialogs::RunEdit(                                                                      \
        ::telvar::dialogs::MakeMonitorCall(IDENTITY, driver_properties, monitor_properties, summary),       \
        ::telvar::dialogs::Factory<DIALOG>());                                                              \
  }

#define TELVAR_DIALOGS_TAG_EXPORT(IDENTITY, DIALOG)                                                             \
  extern "C" QXDRV_EXPORT int _QxDrv_EditMonitorTagProperties(                                                \
      const char* driver_properties, const char* monitor_properties, int level_depth, char* tag_properties,  \
      char* tag_summary, char* tag_name, int* tag_type, int* tag_category) {                                  \
    return ::telvar::dialogs::RunEdit(                                                                        \
        ::telvar::dialogs::MakeTagCall(IDENTITY, driver_properties, monitor_properties, level_depth,          \
                                       tag_properties, tag_summary, tag_name, tag_type, tag_category),        \
        ::telvar::dialogs::Factory<DIALOG>());                                                                \
  }

#define TELVAR_DIALOGS_RECIPIENT_EXPORT(IDENTITY, DIALOG)                                                      \
  extern "C" QXDRV_EXPORT int _QxDrv_EditRecipientProperties(const char* driver_properties,                  \
                                                             char* recipient_properties, char* summary) {    \
    return ::telvar::dialogs::RunEdit(                                                                       \
        ::telvar::dialogs::MakeRecipientCall(IDENTITY, driver_properties, recipient_properties, summary),    \
        ::telvar::dialogs::Factory<DIALOG>());                                                               \
  }

#define TELVAR_DIALOGS_EXPORTS(IDENTITY, DRIVER_DIALOG, MONITOR_DIALOG, TAG_DIALOG, RECIPIENT_DIALOG) \
  TELVAR_DIALOGS_DRIVER_EXPORT(IDENTITY, DRIVER_DIALOG)                                              \
  TELVAR_DIALOGS_MONITOR_EXPORT(IDENTITY, MONITOR_DIALOG)                                            \
  TELVAR_DIALOGS_TAG_EXPORT(IDENTITY, TAG_DIALOG)                                                    \
  TELVAR_DIALOGS_RECIPIENT_EXPORT(IDENTITY, RECIPIENT_DIALOG)
