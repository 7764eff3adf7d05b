// The client library: each sending call builds one message record, sends it
// over its own connection to the engine's local socket and waits for the
// acknowledgement (pipe answer 17). Nothing is shared between calls.
#define QARNTLVR_BUILDING
#include "api/qarntlvr.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>

#include "core/message.h"
#include "core/pipe_exchange.h"
#include "platform/hive.h"
#include "platform/home.h"
#include "platform/local_socket.h"
#include "platform/process.h"

struct TELVARAPIHANDLE {
  std::string application;
  int32_t major_version = 0;
  int32_t minor_version = 0;
  std::filesystem::path pipe_path;
};

struct TELVARHEARTBEATHANDLE {
  std::string application;
  std::string subprocess;
  int32_t timeout = 0;
  std::filesystem::path pipe_path;
};

namespace telvar::api {
namespace {

using namespace std::chrono_literals;

// Waiting for a free place while the engine's backlog is full: the pipe's
// default time-out.
constexpr auto kBusyWait = 4000ms;
constexpr auto kAnswerTimeout = std::chrono::milliseconds(TELVAR_ANSWER_TIMEOUT_MS);
// Room for the user name, terminator included, as the reply's reviser.
constexpr std::size_t kUserNameRoom = 32;

// Any address inside this library: its file tells the installation home.
const char kLocationAnchor = 0;

std::filesystem::path Home() { return platform::InstallationHomeOf(&kLocationAnchor); }

std::string_view Text(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

// The leading decimal number of a text, as the C library's conversion reads
// it (blanks and a sign allowed), 0 when there is none; kept within 32 bits.
int32_t LeadingNumber(std::string_view text) {
  const std::string copy(text);
  errno = 0;
  long value = std::strtol(copy.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

struct Installation {
  bool installed = false;
  std::optional<std::string> version;  // of the first section present
  std::filesystem::path pipe_path;
};

Installation ReadInstallation() {
  Installation result;
  const std::filesystem::path home = Home();
  std::unique_ptr<platform::SettingsHive> hive = platform::OpenMachineHiveAt(home);
  for (std::string_view section : {platform::kTelvarSection, platform::kLegacyTelvarSection}) {
    if (!hive->SectionExists(section)) continue;
    result.installed = true;
    result.version = hive->Read(section, "Version");
    if (result.version && result.version->size() > 15) result.version->resize(15);
    break;
  }
  if (!result.installed && platform::MachineHiveIsClosed(home)) {
    // A packaged installation keeps machine.ini to the service's user; the
    // members of its group use the engine at its default socket, and that
    // engine is the one installed with this library.
    result.installed = true;
    result.version = TELVAR_INSTALLED_ENGINE_VERSION;
  }
  result.pipe_path = platform::EngineSocketPath(*hive, home);
  return result;
}

// One request and its answer on a connection of its own. False when the
// engine was not reached or gave no answer; `reached` (may be null) tells
// whether the connection was made. The answer replaces `record`.
bool Exchange(const std::filesystem::path& pipe_path, TTelvarMessage& record, bool* reached) {
  const PipeExchangeResult result = ExchangeWithEngine(pipe_path, record, {kBusyWait, kAnswerTimeout});
  if (reached != nullptr) {
    *reached = result.status != PipeExchangeStatus::kNotServed && result.status != PipeExchangeStatus::kBusy;
  }
  if (result.status != PipeExchangeStatus::kAnswered) return false;
  record = result.answer;
  return true;
}

// The common send routine. `sequence_number` is read before sending and
// written on acknowledgement; null stands for -1, discarded.
int32_t SendRecord(const std::filesystem::path& pipe_path, int32_t* sequence_number, int status, int type,
                   int category, std::string_view application, std::string_view subprocess,
                   std::string_view event_text, int timeout) noexcept {
  try {
    TTelvarMessage record;
    record.sequencenumber = sequence_number != nullptr ? *sequence_number : -1;
    record.status = status;
    record.type = type;
    record.category = category;
    record.timeout = timeout;
    record.pipepid = platform::CurrentProcessId();
    record.pipeaction = kPipeAccept;
    record.origincode = "LM";
    if (!application.empty()) {
      record.origincode.append("/").append(application);
      if (!subprocess.empty()) record.origincode.append("/").append(subprocess);
    }
    if ((status & kStatusReply) == kStatusReply) {
      std::string user = platform::EffectiveUserName();
      if (user.size() < kUserNameRoom) record.reviser = std::move(user);  // a longer name does not fit: stays empty
    }
    record.eventtext = std::string(event_text);

    if (!Exchange(pipe_path, record, nullptr)) return TELVAR_FAILED;
    if (record.pipeaction != kPipeAccepted) return TELVAR_FAILED;
    if (sequence_number != nullptr) *sequence_number = record.sequencenumber;
    return TELVAR_OK;
  } catch (...) {
    return TELVAR_FAILED;
  }
}

// A report on one message (cancel, action, reject, solve, notification, reply).
int32_t SendReport(TELVARAPIHANDLE* api, int32_t sequence_number, int status) noexcept {
  int32_t number = sequence_number;
  return SendRecord(api->pipe_path, &number, status, kTypeError, kCategorySupport, api->application, {}, {}, 0);
}

int32_t SendNewMessage(TELVARAPIHANDLE* api, int type, int32_t category, const char* subprocess,
                       int32_t* sequence_number, const char* text) noexcept {
  int32_t number = -1;
  if (sequence_number != nullptr) *sequence_number = -1;
  if (api == nullptr || category < kCategoryOperator || category > kCategoryManager) return TELVAR_FAILED;
  int32_t result =
      SendRecord(api->pipe_path, &number, kStatusNew, type, category, api->application, Text(subprocess), Text(text), 0);
  if (result == TELVAR_OK && sequence_number != nullptr) *sequence_number = number;
  return result;
}

int32_t SendHeartbeatRecord(TELVARHEARTBEATHANDLE* heartbeat, int status) noexcept {
  return SendRecord(heartbeat->pipe_path, nullptr, status, kTypeHeartbeat, kCategorySupport, heartbeat->application,
                    heartbeat->subprocess, "Heartbeat", heartbeat->timeout);
}

}  // namespace
}  // namespace telvar::api

using namespace telvar;
using namespace telvar::api;

extern "C" {

int32_t _InitializeTelvarApi(TELVARAPIHANDLE** handle, const char* application) {
  if (handle == nullptr) return TELVAR_FAILED;
  *handle = nullptr;
  if (application == nullptr || *application == '\0') return TELVAR_NO_APPLICATION_NAME;
  try {
    Installation installation = ReadInstallation();
    if (!installation.installed) return TELVAR_NOT_INSTALLED;
    auto created = std::make_unique<TELVARAPIHANDLE>();
    created->application = application;
    created->pipe_path = installation.pipe_path;
    if (installation.version) {
      const std::string& version = *installation.version;
      created->major_version = LeadingNumber(version);
      if (auto point = version.find('.'); point != std::string::npos) {
        created->minor_version = LeadingNumber(std::string_view(version).substr(point + 1));
      }
    }
    *handle = created.release();
    return TELVAR_OK;
  } catch (...) {
    return TELVAR_FAILED;
  }
}

int32_t _TerminateTelvarApi(TELVARAPIHANDLE* handle) {
  if (handle == nullptr) return TELVAR_OK;
  SendRecord(handle->pipe_path, nullptr, kStatusNotification + kKindCancelled, kTypeHeartbeat, kCategorySupport,
             handle->application, {}, {}, 0);
  delete handle;
  return TELVAR_OK;
}

int32_t _InitializeTelvarHeartbeat(TELVARAPIHANDLE* api, const char* subprocess, int32_t timeout_seconds,
                                   TELVARHEARTBEATHANDLE** heartbeat) {
  if (heartbeat != nullptr) *heartbeat = nullptr;
  if (api == nullptr) return TELVAR_NO_API_HANDLE;
  if (heartbeat == nullptr) return TELVAR_FAILED;
  try {
    auto created = std::make_unique<TELVARHEARTBEATHANDLE>();
    created->application = api->application;
    created->subprocess = std::string(Text(subprocess));
    created->timeout = timeout_seconds;
    created->pipe_path = api->pipe_path;
    *heartbeat = created.release();
  } catch (...) {
    return TELVAR_FAILED;
  }
  return _SendTelvarHeartbeat(*heartbeat);
}

int32_t _SendTelvarHeartbeat(TELVARHEARTBEATHANDLE* heartbeat) {
  if (heartbeat == nullptr) return TELVAR_NO_HEARTBEAT_HANDLE;
  SendHeartbeatRecord(heartbeat, kStatusNew);  // the engine notices missing heartbeats itself
  return TELVAR_OK;
}

int32_t _TerminateTelvarHeartbeat(TELVARHEARTBEATHANDLE* heartbeat) {
  if (heartbeat == nullptr) return TELVAR_FAILED;
  int32_t result = SendHeartbeatRecord(heartbeat, kStatusNotification + kKindCancelled);
  delete heartbeat;
  return result;
}

int32_t _SendTelvarUpdateMessage(TELVARAPIHANDLE* api, int32_t sequence_number, const char* text) {
  if (api == nullptr || sequence_number < 1) return TELVAR_FAILED;
  const bool engine_knows_updates =
      api->major_version > 4 || (api->major_version == 4 && api->minor_version >= 7);
  if (!engine_knows_updates) return TELVAR_OK;  // older engines would take it as a new message
  int32_t number = sequence_number;
  return SendRecord(api->pipe_path, &number, kStatusNew, kTypeError, kCategorySupport, api->application, {},
                    Text(text), 0);
}

int32_t _SendTelvarErrorMessage(TELVARAPIHANDLE* api, int32_t category, const char* subprocess,
                                int32_t* sequence_number, const char* text) {
  return SendNewMessage(api, kTypeError, category, subprocess, sequence_number, text);
}

int32_t _SendTelvarWarningMessage(TELVARAPIHANDLE* api, int32_t category, const char* subprocess,
                                  int32_t* sequence_number, const char* text) {
  return SendNewMessage(api, kTypeWarning, category, subprocess, sequence_number, text);
}

int32_t _SendTelvarHintMessage(TELVARAPIHANDLE* api, int32_t category, const char* subprocess, const char* text) {
  return SendNewMessage(api, kTypeHint, category, subprocess, nullptr, text);
}

int32_t _SendTelvarCancelMessage(TELVARAPIHANDLE* api, int32_t, int32_t sequence_number) {
  if (api == nullptr || sequence_number < 1) return TELVAR_FAILED;
  return SendReport(api, sequence_number, kStatusNotification + kKindCancelled);
}

int32_t _SendTelvarActionMessage(TELVARAPIHANDLE* api, int32_t, int32_t sequence_number) {
  if (api == nullptr || sequence_number < 1) return TELVAR_FAILED;
  return SendReport(api, sequence_number, kStatusNotification + kKindActionTaken);
}

int32_t _SendTelvarRejectMessage(TELVARAPIHANDLE* api, int32_t, int32_t sequence_number) {
  if (api == nullptr || sequence_number < 1) return TELVAR_FAILED;
  return SendReport(api, sequence_number, kStatusNotification + kKindRejected);
}

int32_t _SendTelvarSolveMessage(TELVARAPIHANDLE* api, int32_t, int32_t sequence_number) {
  if (api == nullptr) return TELVAR_FAILED;
  return SendReport(api, sequence_number, kStatusNotification + kKindSolved);
}

int32_t _SendTelvarNotification(TELVARAPIHANDLE* api, int32_t sequence_number, int32_t code) {
  if (api == nullptr) return TELVAR_FAILED;
  return SendReport(api, sequence_number, kStatusNotification + (code & 15));
}

int32_t _SendTelvarReply(TELVARAPIHANDLE* api, int32_t sequence_number, int32_t code) {
  if (api == nullptr) return TELVAR_FAILED;
  return SendReport(api, sequence_number, kStatusReply + (code & 15));
}

int32_t _QueryTelvarEngine(TELVARAPIHANDLE* api, int32_t* state) {
  if (state != nullptr) *state = TELVAR_ENGINE_NOT_REACHED;
  if (api == nullptr) return TELVAR_FAILED;
  try {
    // Sequence number 0 is never given to a message: the engine answers the
    // query for it once it is initialised, and nothing before.
    TTelvarMessage query;
    query.sequencenumber = 0;
    query.pipepid = platform::CurrentProcessId();
    query.pipeaction = kPipeQuery;
    bool reached = false;
    const bool answered = Exchange(api->pipe_path, query, &reached) && query.pipeaction == kPipeQueryAnswer;
    if (state != nullptr) {
      *state = answered ? TELVAR_ENGINE_READY : reached ? TELVAR_ENGINE_STARTING : TELVAR_ENGINE_NOT_REACHED;
    }
    return answered ? TELVAR_OK : TELVAR_FAILED;
  } catch (...) {
    return TELVAR_FAILED;
  }
}

bool _IsTelvarInstalled(void) {
  try {
    return ReadInstallation().installed;
  } catch (...) {
    return false;
  }
}

}  // extern "C"
