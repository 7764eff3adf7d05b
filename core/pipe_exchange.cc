/*
 * Runs one request-and-answer round on the engine's local socket and reports the outcome as a
 * status plus an error text. Each failing step returns at once. A failed connection maps to kBusy
 * or kNotServed, a failed send or a missing answer leaves the default kNoAnswer, and an answer
 * that does not parse gives kUnreadable. Any exception becomes kNoAnswer.
 */
#include "core/pipe_exchange.h"

#include "platform/local_socket.h"

namespace telvar {

PipeExchangeResult ExchangeWithEngine(const std::filesystem::path& socket_path, const TTelvarMessage& request,
                                      const PipeExchangeTimeouts& timeouts) {
  PipeExchangeResult result;
  try {
    platform::LocalConnectStatus connect_status = platform::LocalConnectStatus::kFailed;
    auto connection = platform::LocalConnection::Connect(socket_path, timeouts.busy_wait, &connect_status, &result.error);
    if (connection == nullptr) {
      result.status = connect_status == platform::LocalConnectStatus::kBusy ? PipeExchangeStatus::kBusy
                                                                            : PipeExchangeStatus::kNotServed;
      return result;
    }
    std::string text = ToPipeText(request);
    // A longer request is cut to kPipeTextMax bytes; eventtext, written last, loses its end first.
    if (text.size() > kPipeTextMax) text.resize(kPipeTextMax);
    if (!connection->Send(text, timeouts.answer, &result.error)) return result;
    std::string answer;
    if (connection->Receive(&answer, kPipeTextMax, timeouts.answer, nullptr, &result.error) !=
        platform::LocalReceiveStatus::kMessage) {
      if (result.error.empty()) result.error = "no answer from the engine";
      return result;
    }
    // A peer that writes a C string may send its terminator along.
    answer.resize(std::min(answer.size(), answer.find('\0')));
    if (!FromPipeText(result.answer, answer)) {
      result.status = PipeExchangeStatus::kUnreadable;
      result.error = "the engine's answer is not a valid record";
      return result;
    }
    result.status = PipeExchangeStatus::kAnswered;
  } catch (const std::exception& error) {
    result.status = PipeExchangeStatus::kNoAnswer;
    result.error = error.what();
  }
  return result;
}

}  // namespace telvar
