/*
 * FdStream turns a descriptor non-blocking and waits with poll, so every read and write is bounded
 * by a deadline. ReadLoop fills a buffer and asks a callback for the deadline of each wait: Read
 * uses a first-byte limit and then a limit between bytes, while ReadFor uses one deadline for the
 * whole call. WriteAll writes until all bytes are taken or its deadline passes. Results carry a
 * status and a byte count; a read that got some bytes reports kOk even when it ended on a timeout
 * or an error, and last_error_ keeps the text of the latest failure.
 */
#include "platform/byte_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace telvar::platform {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

FdStream::FdStream(int fd) : fd_(fd) {
  if (fd_ >= 0) {
    // The flag is set on the open file description, so other descriptors sharing it become
    // non-blocking too.
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
}

FdStream::~FdStream() { FdStream::Close(); }

void FdStream::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // -1 makes a second Close harmless and makes later reads and writes return kClosed.
    fd_ = -1;
  }
}

void FdStream::SetError(std::string_view what, int error_number) {
  last_error_ = std::string(what) + ": " + std::strerror(error_number);
}

FdStream::WaitResult FdStream::WaitFor(short events, steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    // Round up so a wait of 0.4 ms is not a busy spin of zero-length polls.
    int timeout = left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    pollfd entry{fd_, events, 0};
    int ready = ::poll(&entry, 1, timeout);
    // POLLHUP and POLLERR count as ready too; the next read reports which case it is.
    if (ready > 0) return WaitResult::kReady;  // readable, or hung up / error: the read says which
    if (ready == 0) {
      // poll may return before the deadline, so the clock decides whether the wait is really over.
      if (steady_clock::now() >= deadline) return WaitResult::kTimedOut;
      continue;
    }
    if (errno == EINTR) continue;
    SetError("poll", errno);
    return WaitResult::kFailed;
  }
}

template <typename NextDeadline>
StreamResult FdStream::ReadLoop(std::span<char> buffer, NextDeadline next_deadline) {
  if (fd_ < 0) return {StreamStatus::kClosed, 0};
  std::size_t total = 0;
  while (total < buffer.size()) {
    long got = ::read(fd_, buffer.data() + total, buffer.size() - total);
    if (got > 0) {
      total += static_cast<std::size_t>(got);
      continue;
    }
    // End of file after some bytes is a short kOk read; with no bytes it is kClosed.
    if (got == 0) return {total ? StreamStatus::kOk : StreamStatus::kClosed, total};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // A pty master reads EIO once no slave is open: the line is gone.
      if (errno == EIO || errno == ECONNRESET) return {total ? StreamStatus::kOk : StreamStatus::kClosed, total};
      SetError("read", errno);
      // An error after some bytes is reported as kOk with the count, so the data is not lost; the
      // error text is still set.
      return {total ? StreamStatus::kOk : StreamStatus::kFailed, total};
    }
    // Reached only on EAGAIN: waits for input until the deadline for the current count.
    switch (WaitFor(POLLIN, next_deadline(total))) {
      case WaitResult::kReady:
        break;
      case WaitResult::kTimedOut:
        return {total ? StreamStatus::kOk : StreamStatus::kTimedOut, total};
      case WaitResult::kFailed:
        return {total ? StreamStatus::kOk : StreamStatus::kFailed, total};
    }
  }
  return {StreamStatus::kOk, total};
}

StreamResult FdStream::Read(std::span<char> buffer, milliseconds first_byte, milliseconds between_bytes) {
  const auto first_deadline = steady_clock::now() + first_byte;
  std::size_t last_total = 0;
  auto last_byte_at = steady_clock::now();
  // Example: with first_byte 500 ms and between_bytes 50 ms, an empty line times out after 500 ms;
  // once bytes arrive, each wait ends 50 ms after the count last grew, as seen when the callback
  // is next asked.
  return ReadLoop(buffer, [&](std::size_t total) {
    if (total == 0) return first_deadline;
    if (total != last_total) {
      last_total = total;
      last_byte_at = steady_clock::now();
    }
    return last_byte_at + between_bytes;
  });
}

StreamResult FdStream::ReadFor(std::span<char> buffer, milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  return ReadLoop(buffer, [&](std::size_t) { return deadline; });
}

long FdStream::WriteSome(const char* data, std::size_t size) { return ::write(fd_, data, size); }

StreamResult FdStream::WriteAll(std::string_view data, milliseconds timeout) {
  if (fd_ < 0) return {StreamStatus::kClosed, 0};
  const auto deadline = steady_clock::now() + timeout;
  std::size_t done = 0;
  while (done < data.size()) {
    long put = WriteSome(data.data() + done, data.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    // A zero-byte write and EAGAIN both fall through to waiting until the descriptor is writable.
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (errno == EPIPE || errno == ECONNRESET || errno == EIO) {
        last_error_ = "the connection was closed";
        return {StreamStatus::kClosed, done};
      }
      SetError("write", errno);
      return {StreamStatus::kFailed, done};
    }
    WaitResult waited = WaitFor(POLLOUT, deadline);
    // A write timeout is reported as kFailed, not kTimedOut, with the byte count in the message.
    if (waited == WaitResult::kTimedOut) {
      last_error_ = "write timed out after " + std::to_string(done) + " of " + std::to_string(data.size()) + " bytes";
      return {StreamStatus::kFailed, done};
    }
    if (waited == WaitResult::kFailed) return {StreamStatus::kFailed, done};
  }
  return {StreamStatus::kOk, done};
}

void FdStream::DiscardInput() {
  if (fd_ < 0) return;
  char sink[4096];
  // The descriptor is non-blocking, so this stops as soon as nothing is left to read, at end of
  // file, or on an error.
  while (::read(fd_, sink, sizeof sink) > 0) {
  }
}

}  // namespace telvar::platform
