/*
 * The driver plug-in boundary: the functions every driver module exports,
 * undecorated, with C linkage, under exactly these names. Compiles as C and C++.
 *
 * Conventions for every export:
 *  - A handle is the opaque value _QxDrv_Initialize returned; null means the
 *    driver could not initialise. The engine never looks inside it.
 *  - Texts are NUL-terminated byte strings. An input text is the caller's and
 *    valid only during the call: a driver copies what it keeps.
 *  - A buffer parameter is zero-filled memory of the size named in the comment
 *    (the QXDRV_*_SIZE constants), allocated and freed by the caller; the
 *    driver writes at most size-1 bytes and a NUL.
 *  - QxBool results are one byte; any value but 0 means true.
 *  - Date-times are doubles: days since 1899-12-30, local time.
 *  - No exception, signal or longjmp crosses the boundary: a driver reports a
 *    failure through its result and _QxDrv_GetLastErrorText.
 *  - Initialize, AddMonitor, AddMonitorTag, AddRecipient and InitActuator come
 *    from one thread before the driver's own thread exists; Start, the read
 *    and send functions, Stop and IsShutdownAllowed come from that driver
 *    thread only; Shutdown comes after that thread has ended.
 */
#ifndef TELVAR_CORE_DRIVER_ABI_H
#define TELVAR_CORE_DRIVER_ABI_H

#ifdef __cplusplus
extern "C" {
#endif

/* Marks an export of a driver module (modules build with hidden visibility). */
#define QXDRV_EXPORT __attribute__((visibility("default")))

typedef unsigned char QxBool;
typedef void* QxDrvHandle;

enum {
  QXDRV_INTERFACE_VERSION = 3,      /* every driver returns it; callers accept <= 3 */
  QXDRV_DESCRIPTION_SIZE = 8192,    /* buffer of _QxDrv_GetDescription */
  QXDRV_ERROR_SIZE = 8192,          /* buffer of _QxDrv_GetLastErrorText */
  QXDRV_PROPERTIES_SIZE = 32768,    /* property documents edited in place */
  QXDRV_SUMMARY_SIZE = 1024,        /* summaries and tag names */
  QXDRV_ORIGIN_SIZE = 1024,         /* origin code read from a driver */
  QXDRV_TEXT_SIZE = 8192,           /* event text read from a driver */
  QXDRV_REVISER_SIZE = 1024         /* reviser read from a driver */
};

/* The text a driver writes for a null handle. */
#define QXDRV_NOT_INITIALIZED_TEXT "Driver not initialized or initialization failed!"

typedef int (*QxDrvGetVersionFn)(void);
typedef int (*QxDrvGetDescriptionFn)(char* description /* QXDRV_DESCRIPTION_SIZE */);
typedef QxBool (*QxDrvGetLastErrorTextFn)(QxDrvHandle handle, char* text /* QXDRV_ERROR_SIZE */);
/* Dialogs: > 0 when the user accepted; the editor keeps the result as flags. */
typedef int (*QxDrvEditDriverPropertiesFn)(char* driver_properties /* in/out, QXDRV_PROPERTIES_SIZE */,
                                           char* summary /* out, QXDRV_SUMMARY_SIZE */);
typedef int (*QxDrvEditMonitorPropertiesFn)(const char* driver_properties,
                                            char* monitor_properties /* in/out, QXDRV_PROPERTIES_SIZE */,
                                            char* summary /* out, QXDRV_SUMMARY_SIZE */);
typedef int (*QxDrvEditMonitorTagPropertiesFn)(const char* driver_properties, const char* monitor_properties,
                                               int level_depth,
                                               char* tag_properties /* in/out, QXDRV_PROPERTIES_SIZE */,
                                               char* tag_summary /* out, QXDRV_SUMMARY_SIZE */,
                                               char* tag_name /* in/out, QXDRV_SUMMARY_SIZE */, int* tag_type,
                                               int* tag_category);
typedef int (*QxDrvEditRecipientPropertiesFn)(const char* driver_properties,
                                              char* recipient_properties /* in/out, QXDRV_PROPERTIES_SIZE */,
                                              char* summary /* out, QXDRV_SUMMARY_SIZE */);
typedef QxDrvHandle (*QxDrvInitializeFn)(const char* driver_properties);
typedef QxBool (*QxDrvAddMonitorFn)(QxDrvHandle handle, int monitor_number, const char* monitor_properties);
typedef QxBool (*QxDrvAddMonitorTagFn)(QxDrvHandle handle, int monitor_number, int tag_number,
                                       const char* tag_properties, const char* tag_path);
typedef QxBool (*QxDrvAddRecipientFn)(QxDrvHandle handle, int recipient_number, const char* recipient_properties);
typedef QxBool (*QxDrvInitActuatorFn)(QxDrvHandle handle, int recipient_number, int actuator_value);
typedef QxBool (*QxDrvStartFn)(QxDrvHandle handle);
/* True both when an item was delivered and when nothing was pending; an item
 * is present only when *msgtime > 1.0. The last two date-times are unused (0). */
typedef QxBool (*QxDrvReadMessageFn)(QxDrvHandle handle, char* origin_code /* QXDRV_ORIGIN_SIZE */,
                                     double* msgtime, int* tag_number, int* type, int* category, int* status,
                                     char* event_text /* QXDRV_TEXT_SIZE */, char* reviser /* QXDRV_REVISER_SIZE */,
                                     double* unused_time1, double* unused_time2);
typedef QxBool (*QxDrvSendReplyFn)(QxDrvHandle handle, const char* origin_code, double msgtime, int tag_number,
                                   int type, int category, int status, const char* event_text, const char* reviser);
typedef QxBool (*QxDrvReadReplyFn)(QxDrvHandle handle, int* recipient_number, double* msgtime, int* sequence_number,
                                   int* status, char* reviser /* QXDRV_REVISER_SIZE */);
typedef QxBool (*QxDrvSendMessageFn)(QxDrvHandle handle, int recipient_number, int actuator_value,
                                     const char* origin_name, double event_time, int sequence_number, int type,
                                     int category, int status, const char* event_text, const char* recipient,
                                     const char* reviser, int reserved1, int reserved2, int reserved3,
                                     int reserved4);
typedef QxBool (*QxDrvStopFn)(QxDrvHandle handle);
typedef QxBool (*QxDrvIsShutdownAllowedFn)(QxDrvHandle handle);
typedef QxBool (*QxDrvShutdownFn)(QxDrvHandle handle);
/* Optional, for tools that check a configuration (no function number; the
 * engine never calls it): whether the driver reads `properties` as one of its
 * own property documents. An empty document (the defaults) is read. False,
 * with the reason in `reason`, when the driver would ignore the document and
 * keep its defaults. Needs no handle; callable from any thread. */
typedef QxBool (*QxDrvCheckPropertiesFn)(const char* properties, char* reason /* QXDRV_ERROR_SIZE */);
/* Optional, for the editor (no function number; the engine never calls it):
 * called before an edit of a monitor or recipient with the property documents
 * of the same driver's other monitors and recipients in the configuration
 * being edited, saved or not, so that its dialog can offer what they already
 * use (hosts, ports). `count` documents; they are valid only during the call
 * and the driver copies what it keeps. Each call replaces the context of the
 * one before; a count of 0 clears it. Main (editor) thread only. */
typedef void (*QxDrvSetEditContextFn)(const char* const* documents, int count);

#ifdef __cplusplus
}
#endif

#endif /* TELVAR_CORE_DRIVER_ABI_H */
