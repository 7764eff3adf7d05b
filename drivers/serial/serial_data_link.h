#pragma once
// SerialDataLink: the transport of the serial driver. It moves bytes over a
// serial port or a TCP connection and frames them into lines (line_framing.h).
//
// Contract: a link is used by one thread at a time. Every wait is a poll()
// with a deadline on the monotonic clock; nothing sleeps. No call raises:
// failures are false results with ErrorText() in the words the driver shows
// to users ("Failed to open communication port: COM1").
//
// A TCP connection is shared by identity (SocketHandle): the thread that
// reads it and the driver thread that writes replies to it each use their own
// descriptor of the same socket, so one reader and one writer can work at
// once, and a connection that has gone away fails writes instead of reaching
// a newer connection that reused its number.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_stream.h"

namespace telvar::serial {

// The link's part of the driver document.
struct LinkSettings {
  std::string host;         // TCP host (com empty)
  int tcpport = 0;          // TCP port
  // Server mode: the local IPv4 address to listen on; empty means all.
  std::string listenaddress;
  std::string com = "COM1"; // serial port name; empty means TCP
  int baudrate = 9600;
  int databits = 8;
  int stopbits = 0;   // 0 one, 1 one and a half, 2 two
  int parity = 0;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int handshake = 0;  // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 RTS toggle, other: keep
  bool echo = false;  // the device echoes every line it receives
  int solin = -1;     // start and end characters of incoming lines (-1: none)
  int eolin = 13;
  int solout = -1;    // start and end characters of outgoing lines
  int eolout = 13;
};

// Time limits, in milliseconds. Tests shorten them; the defaults are the
// driver's.
struct LinkTimings {
  std::chrono::milliseconds line{8000};     // reading one line: a total limit, not a limit on silence
  std::chrono::milliseconds connect{3000};  // TCP connect
  std::chrono::milliseconds write_base{3000};  // serial writes: base plus 20 ms per byte
  std::chrono::milliseconds write_per_byte{20};
};

// One TCP connection, owned jointly by every party that may still use it.
// The descriptor closes with the last owner.
class SocketHandle {
 public:
  explicit SocketHandle(int fd);  // takes ownership
  ~SocketHandle();
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;

  // A new stream on the same connection (a duplicate descriptor); null when
  // the descriptor cannot be duplicated.
  std::unique_ptr<platform::FdStream> NewStream() const;
  // Ends the connection both ways: the peer sees the close and a thread
  // waiting to read from it wakes up.
  void Shutdown() const;

 private:
  int fd_;
};

class SerialDataLink {
 public:
  explicit SerialDataLink(LinkTimings timings = {});
  ~SerialDataLink();
  SerialDataLink(const SerialDataLink&) = delete;
  SerialDataLink& operator=(const SerialDataLink&) = delete;

  // With com set, opens the serial port; otherwise connects to host:tcpport.
  // Already open: true at once.
  bool Open(const LinkSettings& settings);
  // Writes and reads through an existing connection; false when `socket` is
  // null or cannot be used.
  bool Attach(std::shared_ptr<SocketHandle> socket);
  // Closes this link's own descriptor (an attached connection stays up).
  void Close();
  bool IsOpen() const { return stream_ != nullptr; }
  bool IsSerial() const { return serial_; }
  // The connection of a TCP link; null for a serial port or a closed link.
  const std::shared_ptr<SocketHandle>& Socket() const { return socket_; }
  // The stream, for the receive threads' waits; null when closed.
  platform::FdStream* Stream() { return stream_.get(); }

  // The bytes of EncodeOutgoingLine written at once. With `echo`, one line
  // with the same start and end characters is then read and thrown away.
  bool WriteLine(std::string_view text, int start, int end, bool echo);

  struct LineResult {
    bool ok = false;    // false when a read failed (connection closed, port gone)
    bool done = false;  // a whole line came before the time-out
    std::string text;   // what was collected (control bytes as '?')
  };
  // Reads one line within `timeout` (a total limit), byte by byte, so bytes
  // after the end character stay unread.
  LineResult ReadLine(int start, int end, std::chrono::milliseconds timeout);
  LineResult ReadLine(int start, int end) { return ReadLine(start, end, timings_.line); }

  // Writes `command` as a line and reads the answer, up to four attempts.
  // True with *answer set when a whole line came. After four incomplete
  // answers *answer holds the last part that came (empty: nothing came).
  bool CommandExchange(std::string_view command, const LinkSettings& framing, std::string* answer);

  const std::string& ErrorText() const { return error_text_; }

 private:
  bool OpenSerial(const LinkSettings& settings);
  bool Connect(const LinkSettings& settings);

  LinkTimings timings_;
  std::unique_ptr<platform::FdStream> stream_;
  std::shared_ptr<SocketHandle> socket_;
  bool serial_ = false;
  std::string error_text_;
};

}  // namespace telvar::serial
