/*
 * Implements the link. Open chooses a serial port or TCP depending on whether com is empty, and
 * Attach reuses a connection that is already shared. WriteLine, ReadLine and CommandExchange all
 * work on the single stream_. For TCP, socket_ holds a second descriptor of the same connection,
 * so other parties can write to it or shut it down independently of stream_. Each failure sets
 * error_text_ and returns false.
 */
#include "drivers/serial/serial_data_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "drivers/serial/line_framing.h"
#include "drivers/toolkit/serial_ports.h"
#include "platform/serial_port.h"
#include "platform/tcp_stream.h"

namespace telvar::serial {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// CommandExchange makes this many write-and-read tries before it gives up.
constexpr int kCommandAttempts = 4;

}  // namespace

SocketHandle::SocketHandle(int fd) : fd_(fd) {}

SocketHandle::~SocketHandle() {
  // The handle owns fd_ and closes it with the last owner; a negative value is left alone.
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<platform::FdStream> SocketHandle::NewStream() const {
  // Each stream gets its own duplicate, so closing that stream leaves fd_ and other duplicates
  // open.
  int copy = ::dup(fd_);
  if (copy < 0) return nullptr;
  return std::make_unique<platform::TcpConnection>(copy);
}

// shutdown acts on the connection, not on one descriptor, so it affects every duplicate and wakes
// readers on other threads.
void SocketHandle::Shutdown() const { ::shutdown(fd_, SHUT_RDWR); }

SerialDataLink::SerialDataLink(LinkTimings timings) : timings_(timings) {}

SerialDataLink::~SerialDataLink() { Close(); }

bool SerialDataLink::Open(const LinkSettings& settings) {
  if (IsOpen()) return true;
  return settings.com.empty() ? Connect(settings) : OpenSerial(settings);
}

bool SerialDataLink::OpenSerial(const LinkSettings& settings) {
  platform::SerialSettings port_settings;
  // The numeric codes are checked before the device is touched, and any problem text goes into the
  // error.
  if (std::string problem = SerialSettingsFromCodes({.baudrate = settings.baudrate,
                                                               .databits = settings.databits,
                                                               .stopbits = settings.stopbits,
                                                               .parity = settings.parity,
                                                               .handshake = settings.handshake},
                                                              &port_settings); !problem.empty()) {
    error_text_ = "Failed to open communication port: " + settings.com + ", Exception: " + problem;
    return false;
  }
  std::string reason;
  auto port = platform::SerialPort::Open(platform::SerialDevicePath(settings.com), port_settings, &reason);
  if (!port) {
    error_text_ = "Failed to open communication port: " + settings.com;
    return false;
  }
  stream_ = std::move(port);
  serial_ = true;
  return true;
}

bool SerialDataLink::Connect(const LinkSettings& settings) {
  std::string reason;
  auto connection = platform::TcpConnection::Connect(settings.host, settings.tcpport, timings_.connect, &reason);
  std::string where = settings.host + ":" + std::to_string(settings.tcpport);
  if (!connection) {
    error_text_ = "Failed to open communication socket: " + where;
    return false;
  }
  // The duplicate becomes the shared SocketHandle while the connection object becomes stream_. If
  // dup fails, the connection is released when `connection` goes out of scope.
  int copy = ::dup(connection->fd());
  if (copy < 0) {
    error_text_ = "Failed to open communication socket: " + where + ", Exception: " + std::strerror(errno);
    return false;
  }
  socket_ = std::make_shared<SocketHandle>(copy);
  stream_ = std::move(connection);
  serial_ = false;
  return true;
}

bool SerialDataLink::Attach(std::shared_ptr<SocketHandle> socket) {
  // Any earlier stream is closed first, so a failed Attach leaves the link closed.
  Close();
  if (!socket) return false;
  stream_ = socket->NewStream();
  if (!stream_) {
    error_text_ = std::string("Failed to use the connection: ") + std::strerror(errno);
    return false;
  }
  socket_ = std::move(socket);
  serial_ = false;
  return true;
}

void SerialDataLink::Close() {
  stream_.reset();
  socket_.reset();
  serial_ = false;
}

bool SerialDataLink::WriteLine(std::string_view text, int start, int end, bool echo) {
  if (!stream_) return false;
  std::string bytes = EncodeOutgoingLine(text, start, end);
  // With default timings, a 10-byte line may take 3000 + 20 × 10 = 3200 ms.
  milliseconds limit = timings_.write_base + timings_.write_per_byte * static_cast<long>(bytes.size());
  if (!stream_->WriteAll(bytes, limit).ok()) return false;
  // The echo's read result is ignored; the write still counts as done.
  if (echo) ReadLine(start, end);
  return true;
}

SerialDataLink::LineResult SerialDataLink::ReadLine(int start, int end, milliseconds timeout) {
  LineResult result;
  if (!stream_) return result;
  LineFramer framer(start, end, LineFramer::ControlBytes::kQuestionMark);
  const auto deadline = Clock::now() + timeout;
  // ok starts true, so a time-out returns ok with done false.
  result.ok = true;
  while (true) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    // At the deadline the read becomes a non-blocking check that takes at most one more byte,
    // after which the loop ends.
    if (left.count() < 0) left = milliseconds(0);
    // Reading one byte at a time leaves any bytes after the end character in the stream.
    std::array<char, 1> byte{};
    platform::StreamResult read = stream_->Read(byte, left, milliseconds(0));
    if (read.status == platform::StreamStatus::kTimedOut) break;
    if (!read.ok()) {
      result.ok = false;
      break;
    }
    LineFramer::Result framed = framer.Push(static_cast<unsigned char>(byte[0]));
    if (framed == LineFramer::Result::kLine) {
      result.done = true;
      break;
    }
    if (left.count() == 0) break;
  }
  result.text = framer.Line();
  return result;
}

bool SerialDataLink::CommandExchange(std::string_view command, const LinkSettings& framing, std::string* answer) {
  std::string received;
  bool anything = false;
  answer->clear();
  for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
    // Only serial ports discard waiting input before each try, so a late answer to an earlier try
    // is not taken as this one's reply.
    if (serial_ && stream_) stream_->DiscardInput();
    if (!WriteLine(command, framing.solout, framing.eolout, framing.echo)) {
      error_text_ = "Failed to execute command: " + std::string(command) + ", comm. failure!";
      return false;
    }
    LineResult line = ReadLine(framing.solin, framing.eolin);
    if (!line.ok) {
      error_text_ = "Failed to execute command: " + std::string(command) + ", comm. failure!";
      return false;
    }
    // A complete line, even an empty one, ends the exchange successfully.
    if (line.done) {
      *answer = std::move(line.text);
      return true;
    }
    // Only non-empty partial answers are kept. For example, tries giving "AB", "", "" and "" leave
    // *answer as "AB" and the error text as "response: AB!".
    if (!line.text.empty()) {
      anything = true;
      received = std::move(line.text);
    }
  }
  *answer = received;
  if (!anything) {
    error_text_ = "Failed to execute command: " + std::string(command) + ", timeout!";
  } else {
    error_text_ = "Failed to execute command: " + std::string(command) + ", response: " + received + "!";
  }
  return false;
}

}  // namespace telvar::serial
