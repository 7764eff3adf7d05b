/*
 * qarnTlvr: the client library through which programs on the engine's machine
 * raise messages in the qarnTelvar engine, change their text, answer them and
 * keep themselves under the engine's heartbeat watch. Link with -lqarnTlvr.
 *
 * Conventions of every function below:
 *
 * Handles. _InitializeTelvarApi creates a TELVARAPIHANDLE and
 *   _TerminateTelvarApi frees it; _InitializeTelvarHeartbeat creates a
 *   TELVARHEARTBEATHANDLE and _TerminateTelvarHeartbeat frees it. Both types
 *   are opaque; the caller holds only the pointer. A heartbeat handle keeps
 *   its own copies and may outlive the API handle it was made from.
 *
 * Ownership. The library copies every text it is given and keeps no pointer
 *   to caller memory after a call returns. Texts are NUL-terminated byte
 *   strings (UTF-8 in practice); a NULL text is sent as an empty one.
 *
 * Results. Every function returns a result code (below) and never lets an
 *   error escape to the caller; _IsTelvarInstalled returns 1 or 0.
 *
 * Engine. Each sending call opens its own connection to the engine's local
 *   socket (machine-hive value PipePath, default "otvpipe" in the
 *   installation home), sends one record, waits for the acknowledgement and
 *   closes the connection. While the engine's connection backlog is full a
 *   call waits up to 4000 ms for a place; a call whose engine does not
 *   answer gives up after TELVAR_ANSWER_TIMEOUT_MS.
 *
 * Installation. The machine hive is machine.ini in the installation home:
 *   $TELVAR_HOME when set, otherwise the folder that holds this library.
 *   The system counts as installed when the hive has the section
 *   "Software\QARN\qarnTelvar" or the older "Software\Orvane\Orvane
 *   Telvar\settings"; the value "Version" ("major.minor") of the first one
 *   present is read when an API handle is opened.
 *
 * Threads. The library has no threads and no shared state; calls from
 *   several threads are independent. A handle must not be terminated while
 *   another thread still uses it.
 *
 * Sequence numbers. _SendTelvarErrorMessage and _SendTelvarWarningMessage
 *   store the number the engine gave the new message (-1 after any failure);
 *   the update, action, solve, reject, cancel, notification and reply calls
 *   take that number.
 */
#ifndef QARNTLVR_H
#define QARNTLVR_H

#include <stdbool.h>
#include <stdint.h>

#if defined(QARNTLVR_BUILDING)
#define QARNTLVR_EXPORT __attribute__((visibility("default")))
#else
#define QARNTLVR_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define TELVAR_OK 0                   /* done: acknowledged, or nothing had to be sent */
#define TELVAR_NO_API_HANDLE 4        /* _InitializeTelvarHeartbeat without an API handle */
#define TELVAR_FAILED 5               /* a bad argument, or the engine was not reached or did not acknowledge */
#define TELVAR_NO_APPLICATION_NAME 8  /* _InitializeTelvarApi without an application name */
#define TELVAR_NOT_INSTALLED 9        /* _InitializeTelvarApi found no installation section */
#define TELVAR_NO_HEARTBEAT_HANDLE 10 /* _SendTelvarHeartbeat without a heartbeat handle */

/* How long a sending call waits for the engine's acknowledgement. */
#define TELVAR_ANSWER_TIMEOUT_MS 30000

/* Message categories. */
#define TELVAR_CATEGORY_OPERATOR 1
#define TELVAR_CATEGORY_SUPPORT 2
#define TELVAR_CATEGORY_RESEARCH 3
#define TELVAR_CATEGORY_MANAGER 4

/* Kinds of notifications and replies (the low four bits of `code`). */
#define TELVAR_KIND_ACTION_TAKEN 1
#define TELVAR_KIND_SOLVED 2
#define TELVAR_KIND_CANCELLED 3
#define TELVAR_KIND_REJECTED 4
#define TELVAR_KIND_DISPATCHED 5

typedef struct TELVARAPIHANDLE TELVARAPIHANDLE;
typedef struct TELVARHEARTBEATHANDLE TELVARHEARTBEATHANDLE;

/* Opens an API handle for `application` (the second segment of every origin
 * code, "LM/<application>/<sub-process>"). Stores NULL first; returns 0, 8
 * (no or empty name), 9 (not installed) or 5. */
QARNTLVR_EXPORT int32_t _InitializeTelvarApi(TELVARAPIHANDLE** handle, const char* application);
/* Sends the end of the heartbeat watch of "LM/<application>" and frees the
 * handle whatever the engine answers. NULL is allowed. Always 0. */
QARNTLVR_EXPORT int32_t _TerminateTelvarApi(TELVARAPIHANDLE* handle);

/* Creates a heartbeat handle (stored before anything is sent) and sends its
 * first heartbeat; the engine expects the next one within `timeout_seconds`.
 * 4 without an API handle, else 0. */
QARNTLVR_EXPORT int32_t _InitializeTelvarHeartbeat(TELVARAPIHANDLE* api, const char* subprocess,
                                                   int32_t timeout_seconds, TELVARHEARTBEATHANDLE** heartbeat);
/* Sends one heartbeat. 10 without a handle, else 0 (reached or not). */
QARNTLVR_EXPORT int32_t _SendTelvarHeartbeat(TELVARHEARTBEATHANDLE* heartbeat);
/* Ends the engine's watch and frees the handle. 5 without a handle or when
 * the engine did not acknowledge, else 0. */
QARNTLVR_EXPORT int32_t _TerminateTelvarHeartbeat(TELVARHEARTBEATHANDLE* heartbeat);

/* Replaces the text of message `sequence_number` (>= 1). Returns 0 without
 * sending when the installed engine is older than 4.7. */
QARNTLVR_EXPORT int32_t _SendTelvarUpdateMessage(TELVARAPIHANDLE* api, int32_t sequence_number, const char* text);
/* Raise an error or a warning of `category` (1 to 4). *sequence_number is set
 * to -1 first and to the engine's number on success (it may be NULL). */
QARNTLVR_EXPORT int32_t _SendTelvarErrorMessage(TELVARAPIHANDLE* api, int32_t category, const char* subprocess,
                                                int32_t* sequence_number, const char* text);
QARNTLVR_EXPORT int32_t _SendTelvarWarningMessage(TELVARAPIHANDLE* api, int32_t category, const char* subprocess,
                                                  int32_t* sequence_number, const char* text);
/* Raise a hint of `category` (1 to 4); hints get no number back. */
QARNTLVR_EXPORT int32_t _SendTelvarHintMessage(TELVARAPIHANDLE* api, int32_t category, const char* subprocess,
                                               const char* text);
/* Report on message `sequence_number`; `unused` is ignored. Cancel, action
 * and reject refuse numbers below 1 with 5; solve sends any number. */
QARNTLVR_EXPORT int32_t _SendTelvarCancelMessage(TELVARAPIHANDLE* api, int32_t unused, int32_t sequence_number);
QARNTLVR_EXPORT int32_t _SendTelvarActionMessage(TELVARAPIHANDLE* api, int32_t unused, int32_t sequence_number);
QARNTLVR_EXPORT int32_t _SendTelvarRejectMessage(TELVARAPIHANDLE* api, int32_t unused, int32_t sequence_number);
QARNTLVR_EXPORT int32_t _SendTelvarSolveMessage(TELVARAPIHANDLE* api, int32_t unused, int32_t sequence_number);
/* A notification (status 16 + kind) or a reply (status 32 + kind) on message
 * `sequence_number`; only the low four bits of `code` count. A reply carries
 * the login name of the calling process's effective user. */
QARNTLVR_EXPORT int32_t _SendTelvarNotification(TELVARAPIHANDLE* api, int32_t sequence_number, int32_t code);
QARNTLVR_EXPORT int32_t _SendTelvarReply(TELVARAPIHANDLE* api, int32_t sequence_number, int32_t code);

/* States of the engine as _QueryTelvarEngine sees them. */
#define TELVAR_ENGINE_NOT_REACHED 0 /* nothing listens on the local socket */
#define TELVAR_ENGINE_STARTING 1    /* it runs but is not initialised (no database or configuration yet) */
#define TELVAR_ENGINE_READY 2       /* it runs, is initialised and takes messages */

/* Asks the engine whether it runs and is initialised: 0 when it is, else 5.
 * `state` (may be NULL) receives one of the TELVAR_ENGINE_ states. Sends
 * nothing that the engine would record. */
QARNTLVR_EXPORT int32_t _QueryTelvarEngine(TELVARAPIHANDLE* api, int32_t* state);

/* True when the machine hive has either installation section. */
QARNTLVR_EXPORT bool _IsTelvarInstalled(void);

#ifdef __cplusplus
}
#endif

#endif /* QARNTLVR_H */
