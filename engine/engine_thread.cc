/*
 * Resume starts the body only when no thread is joinable; destruction requests stop and then
 * joins, skipping the join when called on the thread itself.
 */
#include "engine/engine_thread.h"

namespace telvar {

TEngineThread::~TEngineThread() {
  Terminate();
  Join();
}

void TEngineThread::Resume() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Execute(stop_.get_token()); });
}

void TEngineThread::Terminate() { stop_.request_stop(); }

void TEngineThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace telvar
