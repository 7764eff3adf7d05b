#pragma once
// The request protocol of the engine's local socket: one request and at most
// one answer per connection, each the pipe text of one message record.
//
//   request 16  accept this record      -> 17 with the record as posted
//   request 32  tell me about a message -> 33 with the matching message
//   request 48  next record of my queue -> 51 queue created, 49 a record,
//                                          50 queue empty
//
// Anything else gets no answer: an empty or unreadable request, one whose
// pipepid is not positive or is not the process that connected, an unknown
// pipeaction, and a request the handler declines. The client sees its
// connection closed.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/pipe_request_handler.h"

namespace telvar {

// Longest request or answer, in bytes; longer answers are cut, and only this
// much of a longer request is read.
inline constexpr std::size_t kPipeMessageMax = 4095;

// Sends one answer; true only when all of it was written.
using PipeAnswerWriter = std::function<bool(std::string_view answer)>;

// Serves one request received from the process `peer_pid` (-1 when unknown,
// which serves nothing). A null handler answers nothing, as an engine that is
// not set up yet. Exceptions of the handler end the request without an answer.
// Returns true when an answer was written in full.
bool ServePipeRequest(std::string_view request_text, int peer_pid, PipeRequestHandler* handler,
                      const PipeAnswerWriter& write);

// ServePipeRequest in its two halves, for a server that decides by the
// request where it is served. ReadPipeRequest: the request's record, or
// nothing for a request that gets no answer whatever the handler (empty,
// unreadable, no or another process's pipepid).
std::optional<TTelvarMessage> ReadPipeRequest(std::string_view request_text, int peer_pid);
// Serves a request ReadPipeRequest took, as ServePipeRequest does.
bool ServeReadRequest(TTelvarMessage request, PipeRequestHandler* handler, const PipeAnswerWriter& write);
// A post (16): the handler takes the dispatch list's lock for the post
// alone, so the server may answer it on the thread that received it rather
// than hand it to another thread.
inline bool IsQuickRequest(const TTelvarMessage& request) { return request.pipeaction == kPipeAccept; }

// The answer as it goes on the wire: the pipe text cut to kPipeMessageMax.
std::string PipeAnswerText(const TTelvarMessage& answer);

}  // namespace telvar
