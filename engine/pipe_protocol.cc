#include "engine/pipe_protocol.h"

#include "engine/error_once_log.h"

namespace telvar {
namespace {

bool WriteAnswer(const TTelvarMessage& answer, const PipeAnswerWriter& write) {
  return write(PipeAnswerText(answer));
}

bool ServeFetch(TTelvarMessage& request, PipeRequestHandler& handler, const PipeAnswerWriter& write) {
  std::unique_ptr<PipeClientQueue> queue = handler.OpenClientQueue(request.pipepid);
  if (queue == nullptr) return false;
  if (queue->Created()) {
    request.pipeaction = kPipeQueueCreated;
    return WriteAnswer(request, write);
  }
  const TTelvarMessage* first = queue->First();
  if (first == nullptr) {
    request.pipeaction = kPipeQueueEmpty;
    return WriteAnswer(request, write);
  }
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
  if (text.size() > kPipeMessageMax) text.resize(kPipeMessageMax);
  return text;
}

bool ServePipeRequest(std::string_view request_text, int peer_pid, PipeRequestHandler* handler,
                      const PipeAnswerWriter& write) {
  if (handler == nullptr || peer_pid <= 0) return false;
  // The request is a C string of at most kPipeMessageMax bytes.
  request_text = request_text.substr(0, request_text.find('\0'));
  request_text = request_text.substr(0, kPipeMessageMax);
  if (request_text.empty()) return false;
  try {
    TTelvarMessage request;
    if (!FromPipeText(request, request_text)) return false;
    // The pid is the client's identity (its operator queue): only the
    // process that connected may speak for it.
    if (request.pipepid <= 0 || request.pipepid != peer_pid) return false;
    switch (request.pipeaction) {
      case kPipeAccept: {
        std::optional<TTelvarMessage> posted = handler->Accept(request);
        if (!posted) return false;
        posted->pipepid = request.pipepid;
        posted->pipeaction = kPipeAccepted;
        return WriteAnswer(*posted, write);
      }
      case kPipeQuery: {
        std::optional<TTelvarMessage> match = handler->Query(request);
        if (!match) return false;
        CopyMessage(*match, request);
        request.pipeaction = kPipeQueryAnswer;
        return WriteAnswer(request, write);
      }
      case kPipeFetch:
        return ServeFetch(request, *handler, write);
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
