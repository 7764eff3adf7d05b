/*
 * Wraps Unix domain SOCK_SEQPACKET sockets for the engine and its clients. Every connection is
 * non-blocking, and Send and Receive retry their call after a poll() until one deadline fixed at
 * the start. Listen replaces a leftover socket file, sets the file's mode and group before
 * listen(), and records its device and inode so the destructor removes only that node. WakeEvent
 * interrupts a poll() loop from another thread.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <vector>

namespace telvar::platform {
namespace {

using Millis = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

std::string ErrorText(int error_number) { return std::strerror(error_number); }

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// sun_path must keep a terminating NUL, so a path may use one byte fewer than the field's size;
// the memset supplies that NUL.
bool MakeAddress(const std::filesystem::path& path, sockaddr_un* address, std::string* error) {
  const std::string& text = path.native();
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (text.empty() || text.size() >= sizeof(address->sun_path)) {
    SetError(error, "socket path '" + text + "' is empty or longer than " +
                        std::to_string(sizeof(address->sun_path) - 1) + " bytes");
    return false;
  }
  std::memcpy(address->sun_path, text.data(), text.size());
  return true;
}

// Milliseconds left for poll(): 0 once the deadline has passed, so poll only checks, and capped at
// the largest int; a deadline 1500 ms away gives 1500.
int RemainingMs(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - SteadyClock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

// Waits until `fd` shows `events` or the deadline passes. 1: ready, 0: time-out, -1: error (errno set).
int WaitFor(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int n = ::poll(&entry, 1, RemainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n;
    return 1;  // readiness, hang-up or error: the next call says which
  }
}

// One connect attempt on a fresh blocking socket whose send time-out bounds
// the kernel's wait for a free place in the backlog.
int ConnectOnce(const sockaddr_un& address, Millis wait, int* error_number) {
  // Blocking on purpose: only a blocking connect waits on a full backlog, bounded by SO_SNDTIMEO,
  // and a wait that runs out ends in EAGAIN, which Connect reports as kBusy.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error_number = errno;
    return -1;
  }
  timeval timeout{};
  // Example: a wait of 2500 ms becomes tv_sec 2 and tv_usec 500000.
  timeout.tv_sec = static_cast<time_t>(wait.count() / 1000);
  timeout.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  if (wait.count() <= 0) timeout.tv_usec = 1;  // zero would mean "wait for ever"
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    *error_number = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<LocalConnection> LocalConnection::Connect(const std::filesystem::path& path, Millis busy_wait,
                                                          LocalConnectStatus* status, std::string* error) {
  LocalConnectStatus ignored;
  if (status == nullptr) status = &ignored;
  *status = LocalConnectStatus::kFailed;
  sockaddr_un address{};
  if (!MakeAddress(path, &address, error)) return nullptr;
  const auto deadline = SteadyClock::now() + busy_wait;
  for (;;) {
    int error_number = 0;
    // Each attempt gets only the time still left, so a retry after EINTR does not start the full
    // busy_wait again.
    int fd = ConnectOnce(address, std::chrono::duration_cast<Millis>(deadline - SteadyClock::now()), &error_number);
    if (fd >= 0) {
      *status = LocalConnectStatus::kConnected;
      return std::make_unique<LocalConnection>(fd);
    }
    if (error_number == EINTR && SteadyClock::now() < deadline) continue;  // a signal cut the wait short
    const std::string where = "'" + path.native() + "'";
    // The errno of the last attempt chooses the status; any code not listed keeps the kFailed set
    // at the start.
    switch (error_number) {
      case ENOENT:
        *status = LocalConnectStatus::kAbsent;
        SetError(error, "nothing serves " + where + " (no such socket)");
        break;
      case ECONNREFUSED:
        *status = LocalConnectStatus::kRefused;
        SetError(error, "nothing serves " + where + " (connection refused)");
        break;
      // EINTR arrives here only once the deadline has passed, so it counts as a busy server, like
      // a time-out.
      case EAGAIN:
      case EINPROGRESS:
      case EINTR:
        *status = LocalConnectStatus::kBusy;
        SetError(error, "the server at " + where + " stayed busy for " + std::to_string(busy_wait.count()) + " ms");
        break;
      default:
        SetError(error, "cannot connect to " + where + ": " + ErrorText(error_number));
        break;
    }
    return nullptr;
  }
}

LocalConnection::LocalConnection(int fd) : LocalConnection(fd, false) {}

// Accepted sockets are non-blocking already; any other descriptor is switched here, and a failing
// fcntl leaves it as it was.
LocalConnection::LocalConnection(int fd, bool non_blocking) : fd_(fd) {
  if (non_blocking) return;
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

LocalConnection::~LocalConnection() {
  if (fd_ >= 0) ::close(fd_);
}

pid_t LocalConnection::PeerPid() const {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) return -1;
  return credentials.pid > 0 ? credentials.pid : -1;
}

bool LocalConnection::Send(std::string_view message, Millis timeout, std::string* error) {
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE; MSG_DONTWAIT lets
    // the loop wait with poll() against its own deadline.
    ssize_t n = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      // A short count is not retried: sending the rest would make it a second message.
      if (static_cast<std::size_t>(n) == message.size()) return true;
      SetError(error, "only " + std::to_string(n) + " of " + std::to_string(message.size()) + " bytes were sent");
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      SetError(error, "send failed: " + ErrorText(errno));
      return false;
    }
    // No room in the kernel: wait for POLLOUT and try again; a hang-up also ends the wait, and the
    // next send reports it.
    int ready = WaitFor(fd_, POLLOUT, deadline);
    if (ready == 0) {
      SetError(error, "send timed out after " + std::to_string(timeout.count()) + " ms");
      return false;
    }
    if (ready < 0) {
      SetError(error, "send failed: " + ErrorText(errno));
      return false;
    }
  }
}

LocalReceiveStatus LocalConnection::Receive(std::string* message, std::size_t max_bytes, Millis timeout,
                                            bool* truncated, std::string* error) {
  const auto deadline = SteadyClock::now() + timeout;
  // At least one byte is allocated, so data() points at storage even when max_bytes is 0.
  std::vector<char> buffer(max_bytes > 0 ? max_bytes : 1);
  for (;;) {
    // MSG_TRUNC makes the call return the real length of a longer message.
    ssize_t n = ::recv(fd_, buffer.data(), max_bytes, MSG_DONTWAIT | MSG_TRUNC);
    if (n > 0) {
      // Example: with max_bytes 4096, a 5000-byte message gives n 5000; 4096 bytes are kept,
      // *truncated becomes true and the rest of that message is lost.
      std::size_t kept = static_cast<std::size_t>(n) < max_bytes ? static_cast<std::size_t>(n) : max_bytes;
      message->assign(buffer.data(), kept);
      if (truncated != nullptr) *truncated = static_cast<std::size_t>(n) > max_bytes;
      return LocalReceiveStatus::kMessage;
    }
    // Zero bytes means either the end of the stream or an empty message; they cannot be told
    // apart, so both give kClosed.
    if (n == 0) {
      SetError(error, "the peer closed the connection without a message");
      return LocalReceiveStatus::kClosed;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      SetError(error, "receive failed: " + ErrorText(errno));
      return LocalReceiveStatus::kFailed;
    }
    int ready = WaitFor(fd_, POLLIN, deadline);
    if (ready == 0) {
      SetError(error, "nothing arrived within " + std::to_string(timeout.count()) + " ms");
      return LocalReceiveStatus::kTimedOut;
    }
    if (ready < 0) {
      SetError(error, "receive failed: " + ErrorText(errno));
      return LocalReceiveStatus::kFailed;
    }
  }
}

bool SetSocketFileAccess(const std::filesystem::path& path, mode_t mode, gid_t group, struct stat* node,
                         std::string* error) {
  const std::string where = "'" + path.native() + "'";
  // O_PATH with O_NOFOLLOW opens the node at the path itself; a symlink there is opened as the
  // link, which the S_ISSOCK check below refuses.
  const int handle = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (handle < 0) {
    SetError(error, "cannot open " + where + ": " + ErrorText(errno));
    return false;
  }
  auto fail = [&](const std::string& what) {
    SetError(error, what);
    ::close(handle);
    return false;
  };
  struct stat status {};
  if (::fstat(handle, &status) != 0) return fail("cannot read back " + where + ": " + ErrorText(errno));
  if (!S_ISSOCK(status.st_mode)) return fail(where + " is no longer the socket that was bound; it is left alone");
  // chmod has no form that takes an O_PATH handle; its /proc link names
  // exactly the node the handle holds (it is not resolved by name again).
  const std::string node_link = "/proc/self/fd/" + std::to_string(handle);
  if (::chmod(node_link.c_str(), mode) != 0) return fail("cannot set the mode of " + where + ": " + ErrorText(errno));
  // AT_EMPTY_PATH makes fchownat act on the handle itself; an owner of -1 keeps the current owner
  // and changes only the group.
  if (::fchownat(handle, "", static_cast<uid_t>(-1), group, AT_EMPTY_PATH) != 0) {
    return fail("cannot give " + where + " the group " + std::to_string(group) + ": " + ErrorText(errno));
  }
  // The status was read before chmod and chown, so its mode and group are the old ones; its device
  // and inode are what Listen uses.
  if (node != nullptr) *node = status;
  ::close(handle);
  return true;
}

std::unique_ptr<LocalListener> LocalListener::Listen(const std::filesystem::path& path,
                                                     const LocalListenOptions& options, std::string* error) {
  sockaddr_un address{};
  if (!MakeAddress(path, &address, error)) return nullptr;
  const std::string where = "'" + path.native() + "'";

  struct stat existing {};
  // lstat looks at the path itself, so a symlink there is seen as a symlink and refused as not a
  // socket.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      SetError(error, where + " exists and is not a socket; it is left alone");
      return nullptr;
    }
    // A non-blocking probe connect tells a live server from a stale file: ECONNREFUSED means
    // nobody listens.
    int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) {
      SetError(error, "cannot create a socket: " + ErrorText(errno));
      return nullptr;
    }
    int result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    int probe_error = result == 0 ? 0 : errno;
    ::close(probe);
    // Any other outcome, including a completed connect or a full backlog, counts as a live server,
    // so only a file that nobody listens on is removed.
    if (probe_error != ECONNREFUSED) {
      SetError(error, "another process serves " + where);
      return nullptr;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      SetError(error, "cannot remove the stale socket " + where + ": " + ErrorText(errno));
      return nullptr;
    }
  }

  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetError(error, "cannot create a socket: " + ErrorText(errno));
    return nullptr;
  }
  // The message is built from errno, so this must run right after the failing call; the file is
  // removed only once it has been checked to be this socket.
  auto fail = [&](const std::string& what, bool remove_file) -> std::unique_ptr<LocalListener> {
    SetError(error, what + ": " + ErrorText(errno));
    ::close(fd);
    if (remove_file) ::unlink(path.c_str());
    return nullptr;
  };
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return fail("cannot bind " + where, false);
  }
  // Nobody can connect before listen(), so mode and group are in place first.
  // They are set through a handle on the node itself, never by name: between
  // bind and chmod, someone who may write the folder could put a symlink at
  // the path, and a chmod by name (as root) would open up its target.
  const gid_t group = options.group.value_or(::getegid());
  struct stat created {};
  std::string node_error;
  if (!SetSocketFileAccess(path, options.mode, group, &created, &node_error)) {
    SetError(error, node_error);
    ::close(fd);
    return nullptr;  // what is at the path now may not be ours: it stays
  }
  if (::listen(fd, options.backlog) != 0) return fail("cannot listen on " + where, true);
  // The node's device and inode go to the listener, so its destructor can tell its own file from a
  // replacement.
  return std::unique_ptr<LocalListener>(new LocalListener(fd, path, created.st_dev, created.st_ino));
}

LocalListener::~LocalListener() {
  ::close(fd_);
  struct stat current {};
  // Removes the path only while it still names the node this listener bound; a file that another
  // server has put there since then stays.
  if (::lstat(path_.c_str(), &current) == 0 && current.st_dev == device_ && current.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
}

std::unique_ptr<LocalConnection> LocalListener::TryAccept(std::string* error) {
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // accept4 made it non-blocking already: no fcntl round trip per client.
    if (fd >= 0) return std::unique_ptr<LocalConnection>(new LocalConnection(fd, true));
    if (errno == EINTR) continue;
    // A client that gave up before we took it is no failure of the listener.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return nullptr;
    SetError(error, "accept on '" + path_.native() + "' failed: " + ErrorText(errno));
    return nullptr;
  }
}

// The eventfd is a counter: Signal adds one, and the descriptor stays readable while the counter
// is not zero.
WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeEvent::~WakeEvent() { ::close(fd_); }

void WakeEvent::Signal() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof(one));
}

void WakeEvent::Clear() {
  std::uint64_t value = 0;
  // One read returns the whole counter and resets it to zero, which clears any number of Signals
  // at once; with nothing signalled the read fails and is ignored.
  [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof(value));
}

std::filesystem::path EngineSocketPath(const SettingsHive& hive, const std::filesystem::path& home) {
  std::optional<std::string> path = hive.Read(kTelvarSection, "PipePath");
  // Example: a value of "run/otv" gives home/run/otv; a missing or empty value gives home/otvpipe.
  return path && !path->empty() ? home / *path : home / "otvpipe";  // an absolute value replaces home
}

std::optional<gid_t> LookupGroup(std::string_view name_or_number, std::string* error) {
  unsigned long number = 0;
  auto [end, code] = std::from_chars(name_or_number.data(), name_or_number.data() + name_or_number.size(), number);
  // Only a whole, non-empty decimal number is taken as a group id: "100" is numeric, while "100x"
  // and "staff" are looked up by name.
  const bool numeric = !name_or_number.empty() && code == std::errc() && end == name_or_number.data() + name_or_number.size();
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    group entry{};
    group* found = nullptr;
    const std::string name(name_or_number);
    int result = numeric ? ::getgrgid_r(static_cast<gid_t>(number), &entry, buffer.data(), buffer.size(), &found)
                         : ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small: it is doubled and the lookup repeated while it is
    // under 1 MiB; past that, the error is reported.
    if (result == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (found != nullptr) return found->gr_gid;
    // A number that the group database does not list is still a valid group id.
    if (numeric && result == 0) return static_cast<gid_t>(number);
    SetError(error, "no group '" + name + "'" + (result != 0 ? ": " + ErrorText(result) : std::string()));
    return std::nullopt;
  }
}

}  // namespace telvar::platform
