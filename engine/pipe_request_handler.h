#pragma once
// What the pipe server asks of the engine's dispatch logic. The server owns
// the protocol (parsing, checks, answer codes, the cut to 4095 bytes, the
// write); the handler owns the lists and their locks.
//
// Threads: the server calls a handler from several worker threads at once;
// each call takes the locks it needs and releases them before it returns
// (a PipeClientQueue keeps its queue's lock until it is destroyed). The
// handler must outlive the server that uses it.
#include <memory>
#include <optional>

#include "core/message.h"

namespace telvar {

// One client's operator queue, held locked for one fetch (request 48).
// Destroying it releases the lock.
class PipeClientQueue {
 public:
  virtual ~PipeClientQueue() = default;
  // True when the queue was made for this request (the client is new, or its
  // old queue expired).
  virtual bool Created() const = 0;
  // The oldest record, or null when the queue is empty. Stays valid until
  // RemoveFirst or destruction.
  virtual const TTelvarMessage* First() const = 0;
  // Drops the oldest record; the server calls it only after the whole answer
  // carrying it was written, so a failed write loses nothing.
  virtual void RemoveFirst() = 0;
};

class PipeRequestHandler {
 public:
  virtual ~PipeRequestHandler() = default;
  // Request 16: posts the record into the dispatch list. Returns the record
  // as posted (a new message carries the sequence number it was given), or
  // nothing when it was not accepted (for instance before the engine is
  // initialised).
  virtual std::optional<TTelvarMessage> Accept(TTelvarMessage request) = 0;
  // Request 32: the message under dispatch that matches the record (by
  // sequence number, or by tag number and origin code), or nothing. Number 0
  // is the engine's status: the record itself once the engine is initialised.
  virtual std::optional<TTelvarMessage> Query(const TTelvarMessage& request) = 0;
  // Request 48: the client's queue (made when missing), locked for the
  // caller. The process number is the client's pipepid (always positive).
  virtual std::unique_ptr<PipeClientQueue> OpenClientQueue(int process_number) = 0;
  // Called after a request was served and its answer written (or given up):
  // work the request set off can start now without delaying the answer.
  virtual void RequestServed() {}
};

}  // namespace telvar
