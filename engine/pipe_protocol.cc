/*
 * Parses one socket request into a message record and checks it against the connecting process. It
 * then hands the record to the handler according to its pipeaction and writes at most one answer
 * through the writer. ReadPipeRequest and ServeReadRequest are the two halves that
 * ServePipeRequest chains. Exceptions in either are reported and end the request without an
 * answer.
 */
#include "engine/pipe_protocol.h"

#include "engine/error_once_log.h"

namespace telvar {
namespace {

bool WriteAnswer(const TTelvarMessage& answer, const PipeAnswerWriter& write) {
  return write(PipeAnswerText(answer));
}

bool ServeFetch(TTelvarMessage& request, PipeRequestHandler& handler, const PipeAnswerWriter& write) {
  // No queue means no answer. The queue keeps its lock until it is destroyed at return, so the
  // pointer from First stays valid through the write.
  std::unique_ptr<PipeClientQueue> queue = handler.OpenClientQueue(request.pipepid);
  if (queue == nullptr) return false;
  // A queue made for this request answers 51 with the request itself and hands out no record.
  if (queue->Created()) {
    request.pipeaction = kPipeQueueCreated;
    return WriteAnswer(request, write);
  }
  const TTelvarMessage* first = queue->First();
  if (first == nullptr) {
    request.pipeaction = kPipeQueueEmpty;
    return WriteAnswer(request, write);
  }
  // The answer is a fresh record with the head's time and fields, carrying the requester's pid and
  // 49.
  TTelvarMessage answer(first->msgtime);
  CopyMessage(*first, answer);
  answer.pipepid = request.pipepid;
  answer.pipeaction = kPipeFetchRecord;
  if (!WriteAnswer(answer, write)) return false;  // the record stays at the head for the next fetch
  queue->RemoveFirst();
  return true;
}

}  // namespace

std::string PipeAnswerText(const TTelvarMessage& answer) {
  std::string text = ToPipeText(answer);
  // The cut is by bytes: a 5000-byte text goes out as its first 4095 bytes.
  if (text.size() > kPipeMessageMax) text.resize(kPipeMessageMax);
  return text;
}

bool ServePipeRequest(std::string_view request_text, int peer_pid, PipeRequestHandler* handler,
                      const PipeAnswerWriter& write) {
  if (handler == nullptr) return false;
  std::optional<TTelvarMessage> request = ReadPipeRequest(request_text, peer_pid);
  // ServeReadRequest runs only when the read produced a record.
  return request && ServeReadRequest(std::move(*request), handler, write);
}

std::optional<TTelvarMessage> ReadPipeRequest(std::string_view request_text, int peer_pid) {
  if (peer_pid <= 0) return std::nullopt;
  // The request is a C string of at most kPipeMessageMax bytes.
  request_text = request_text.substr(0, request_text.find('\0'));
  request_text = request_text.substr(0, kPipeMessageMax);
  if (request_text.empty()) return std::nullopt;
  try {
    TTelvarMessage request;
    if (!FromPipeText(request, request_text)) return std::nullopt;
    // The pid is the client's identity (its operator queue): only the
    // process that connected may speak for it.
    if (request.pipepid <= 0 || request.pipepid != peer_pid) return std::nullopt;
    return request;
  } catch (...) {
    // A function-local static, so one log object is shared by every call on every thread.
    static TErrorOnceLog read_failures("pipe request");
    read_failures.ReportCurrent();
    return std::nullopt;  // a failing request must not take the server down
  }
}

bool ServeReadRequest(TTelvarMessage request, PipeRequestHandler* handler, const PipeAnswerWriter& write) {
  if (handler == nullptr) return false;
  try {
    switch (request.pipeaction) {
      case kPipeAccept: {
        // The pid is saved before the request is moved into Accept, which takes the record.
        const int pipepid = request.pipepid;
        std::optional<TTelvarMessage> posted = handler->Accept(std::move(request));
        if (!posted) return false;
        // The posted record goes back with the requester's pid and 17 over whatever pipe fields it
        // held.
        posted->pipepid = pipepid;
        posted->pipeaction = kPipeAccepted;
        return WriteAnswer(*posted, write);
      }
      case kPipeQuery: {
        std::optional<TTelvarMessage> match = handler->Query(request);
        if (!match) return false;
        // The match is copied into the request record, which then goes back as 33.
        CopyMessage(*match, request);
        request.pipeaction = kPipeQueryAnswer;
        return WriteAnswer(request, write);
      }
      case kPipeFetch:
        return ServeFetch(request, *handler, write);
      // Unknown pipeactions get no answer, and the client sees its connection closed.
      default:
        return false;
    }
  } catch (...) {
    static TErrorOnceLog request_failures("pipe request");
    request_failures.ReportCurrent();
    return false;  // a failing request must not take the server down
  }
}

}  // namespace telvar
