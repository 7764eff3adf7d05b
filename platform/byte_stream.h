#pragma once
// A two-way byte stream shared by serial ports and TCP connections, so that a
// protocol (AT commands, ASCII lines, MODBUS frames) runs over either.
//
// Contract: one object is used by one thread at a time. Every wait is a
// poll() with a time-out in milliseconds of the monotonic clock; nothing
// sleeps. Reads never block past their time-outs, writes never past theirs.
// Errors are results, never exceptions; LastError() says what went wrong in
// words a user can act on.
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace telvar::platform {

enum class StreamStatus {
  kOk,        // bytes were moved (count > 0 for reads)
  kTimedOut,  // the time-out passed before the first byte
  kClosed,    // the peer closed the connection, or the stream is closed
  kFailed,    // an OS error; LastError() holds it
};

struct StreamResult {
  StreamStatus status = StreamStatus::kOk;
  std::size_t count = 0;  // bytes read or written
  bool ok() const { return status == StreamStatus::kOk; }
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads into `buffer`: waits up to `first_byte` for the first byte, then
  // goes on while each next byte comes within `between_bytes`, until the
  // buffer is full. A zero time-out takes only what is already there. Bytes
  // read before a close or error are returned as kOk; the next call reports
  // the close.
  virtual StreamResult Read(std::span<char> buffer, std::chrono::milliseconds first_byte,
                            std::chrono::milliseconds between_bytes) = 0;
  // Reads what arrives until `timeout` has passed or the buffer is full.
  virtual StreamResult ReadFor(std::span<char> buffer, std::chrono::milliseconds timeout) = 0;
  // Writes all of `data` within `timeout`; kOk means every byte was handed to
  // the OS. A partial write is kFailed with count = the bytes written.
  virtual StreamResult WriteAll(std::string_view data, std::chrono::milliseconds timeout) = 0;
  // Drops input received and not yet read. A serial port also drops output
  // not yet sent.
  virtual void DiscardInput() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual std::string LastError() const = 0;
};

// A ByteStream over a file descriptor that it owns (non-blocking mode is set
// on it). The base of serial ports, TCP connections and pty ends.
class FdStream : public ByteStream {
 public:
  explicit FdStream(int fd);
  ~FdStream() override;
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  StreamResult Read(std::span<char> buffer, std::chrono::milliseconds first_byte,
                    std::chrono::milliseconds between_bytes) override;
  StreamResult ReadFor(std::span<char> buffer, std::chrono::milliseconds timeout) override;
  StreamResult WriteAll(std::string_view data, std::chrono::milliseconds timeout) override;
  void DiscardInput() override;
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  std::string LastError() const override { return last_error_; }

  int fd() const { return fd_; }

 protected:
  // One write attempt; sockets override it to avoid SIGPIPE.
  virtual long WriteSome(const char* data, std::size_t size);
  void SetError(std::string_view what, int error_number);
  std::string last_error_;

 private:
  enum class WaitResult { kReady, kTimedOut, kFailed };
  WaitResult WaitFor(short events, std::chrono::steady_clock::time_point deadline);
  // Reads until `deadline_for_next` (a function of the bytes read so far) passes.
  template <typename NextDeadline>
  StreamResult ReadLoop(std::span<char> buffer, NextDeadline next_deadline);

  int fd_;
};

}  // namespace telvar::platform
