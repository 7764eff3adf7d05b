#pragma once
// One request and one answer on the engine's local socket, as every client
// speaks it: connect, send one record as pipe text (at most kPipeTextMax
// bytes), read one answer of at most kPipeTextMax bytes, close.
//
// The waits are those of the pipe: connecting waits for a free place while
// the engine's backlog is full (the pipe's default time-out, 4000 ms), and
// the answer is awaited for `answer` milliseconds. Any thread may call it; no
// state is kept between calls. Errors are results, never exceptions.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "core/message.h"

namespace telvar {

// Longest request or answer on the socket, in bytes.
inline constexpr std::size_t kPipeTextMax = 4095;

struct PipeExchangeTimeouts {
  std::chrono::milliseconds busy_wait{4000};
  std::chrono::milliseconds answer{4000};
};

enum class PipeExchangeStatus {
  kAnswered,    // an answer arrived and parsed; see PipeExchangeResult::answer
  kNotServed,   // nothing serves the socket (no file, refused, or connect failed)
  kBusy,        // the engine's backlog stayed full for the whole wait
  kNoAnswer,    // the request could not be sent, or no answer came (closed, timed out)
  kUnreadable,  // an answer came that is not a valid record
};

struct PipeExchangeResult {
  PipeExchangeStatus status = PipeExchangeStatus::kNoAnswer;
  TTelvarMessage answer;  // valid only with kAnswered
  std::string error;      // the reason, for logs and test failures
};

PipeExchangeResult ExchangeWithEngine(const std::filesystem::path& socket_path, const TTelvarMessage& request,
                                      const PipeExchangeTimeouts& timeouts = {});

}  // namespace telvar
