#pragma once
// The engine's local socket: a Unix domain socket of type SOCK_SEQPACKET, so
// every send arrives as one whole message, as on a message-mode pipe.
//
// Contract: a LocalConnection or LocalListener is used by one thread at a
// time; a WakeEvent may be signalled from any thread. Every wait is a poll()
// with a time-out in milliseconds of the monotonic clock. Errors are results
// with a reason in words a user can act on, never exceptions.
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hive.h"

namespace telvar::platform {

enum class LocalConnectStatus {
  kConnected,
  kAbsent,   // no socket file: nothing serves the path
  kRefused,  // a socket file that nobody listens on (a stopped server left it)
  kBusy,     // the server's backlog stayed full for the whole wait
  kFailed,   // any other error
};

enum class LocalReceiveStatus {
  kMessage,   // one message was read (possibly cut, see Receive)
  kClosed,    // the peer closed the connection, or sent an empty message
  kTimedOut,  // nothing arrived in time
  kFailed,    // an OS error
};

class LocalConnection {
 public:
  // Connects to the socket at `path`. While the server's backlog is full the
  // kernel waits for a free place for at most `busy_wait` (the equivalent of
  // waiting for a free pipe instance), then gives kBusy. A missing or
  // unserved socket fails at once. On failure returns null, sets *status and
  // puts the reason into *error.
  static std::unique_ptr<LocalConnection> Connect(const std::filesystem::path& path,
                                                  std::chrono::milliseconds busy_wait, LocalConnectStatus* status,
                                                  std::string* error);
  // Takes over a connected socket (it is set to non-blocking mode).
  explicit LocalConnection(int fd);
  ~LocalConnection();
  LocalConnection(const LocalConnection&) = delete;
  LocalConnection& operator=(const LocalConnection&) = delete;

  // Process id of the peer when it connected (SO_PEERCRED); -1 when unknown.
  pid_t PeerPid() const;
  // Sends `message` as one message within `timeout`. True only when the whole
  // message was handed to the kernel.
  bool Send(std::string_view message, std::chrono::milliseconds timeout, std::string* error);
  // Waits up to `timeout` for one message and stores at most `max_bytes` of
  // it in *message; *truncated (when given) tells whether it was longer.
  LocalReceiveStatus Receive(std::string* message, std::size_t max_bytes, std::chrono::milliseconds timeout,
                             bool* truncated, std::string* error);
  int fd() const { return fd_; }

 private:
  friend class LocalListener;
  // `non_blocking`: the socket is in non-blocking mode already (accept4).
  LocalConnection(int fd, bool non_blocking);

  int fd_;
};

struct LocalListenOptions {
  mode_t mode = 0660;          // permissions of the socket file
  std::optional<gid_t> group;  // owner group of the socket file; unset: the process's effective group
  int backlog = 128;           // connections the kernel queues before connects must wait
};

// Gives the socket file at `path` the permission bits `mode` and the group
// `group` without following a symlink: whatever is at `path` must be a
// socket itself, or nothing changes and the result is false (with the reason
// in *error). *node (when given) receives the status of the socket file.
bool SetSocketFileAccess(const std::filesystem::path& path, mode_t mode, gid_t group, struct stat* node,
                         std::string* error);

class LocalListener {
 public:
  // Creates the socket file at `path` and listens on it. A socket file left
  // by a server that is gone is replaced; a path that another process serves,
  // or that is not a socket, is refused. The file gets its mode and group
  // before the first client can connect. On failure returns null with the
  // reason in *error.
  static std::unique_ptr<LocalListener> Listen(const std::filesystem::path& path, const LocalListenOptions& options,
                                               std::string* error);
  // Closes the socket and removes its file, unless the file was replaced by
  // someone else meanwhile.
  ~LocalListener();
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  // For poll(): readable while connections are pending.
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Takes one pending connection without waiting; null when none is pending
  // (error left empty) or on failure (error set).
  std::unique_ptr<LocalConnection> TryAccept(std::string* error);

 private:
  LocalListener(int fd, std::filesystem::path path, dev_t device, ino_t inode)
      : fd_(fd), path_(std::move(path)), device_(device), inode_(inode) {}
  int fd_;
  std::filesystem::path path_;
  dev_t device_;
  ino_t inode_;
};

// A flag that a poll() loop can wait on (an eventfd): Signal() from any
// thread makes fd() readable until Clear().
class WakeEvent {
 public:
  WakeEvent();  // throws std::system_error when no eventfd can be made
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;
  void Signal();
  void Clear();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The engine's socket: machine-hive value `PipePath` of kTelvarSection (a
// relative path is taken from `home`), default home/otvpipe. The engine and
// its clients find each other through it.
std::filesystem::path EngineSocketPath(const SettingsHive& hive, const std::filesystem::path& home);

// A group given by name or by number; nothing (with the reason in *error)
// when no such group exists.
std::optional<gid_t> LookupGroup(std::string_view name_or_number, std::string* error);

}  // namespace telvar::platform
