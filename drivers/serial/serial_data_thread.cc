/*
 * Runs the serial driver's background I/O. SerialDataThread owns a SerialDataLink and loops. It
 * opens the link when lines wait in OutgoingLines and writes one line per pass under that queue's
 * mutex. When it receives, it reads chunks into a LineCollector, which frames them into the
 * bounded ReceivedLines. For a TCP link that it also reads, it publishes the connection in
 * OutgoingLines instead, for the driver to write on. TTCPServer accepts connections on its own
 * thread and gives each one a reader thread with its own collector. Wakeup is an eventfd that is
 * signalled to make the loop's poll return early.
 */
#include "drivers/serial/serial_data_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "platform/system_log.h"

namespace telvar::serial {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kIdleClose{4000};     // a link opened only for writing closes after this
constexpr milliseconds kRetryPause{100};     // after a failed open or write
constexpr milliseconds kIdleWait{1000};      // nothing to do: wait for a wake-up or input
constexpr milliseconds kAcceptWait{100};     // the accept loop looks at its stop request this often
constexpr milliseconds kClientReadWait{500}; // a client thread looks at its stop request this often
constexpr std::size_t kReadChunk = 512;
// After repeated accept failures the pause runs 100, 200, 400, 800, 1600, then stays at 2000 ms.
constexpr milliseconds kFirstAcceptPause{100};  // after accept failed; doubles up to the next
constexpr milliseconds kLongestAcceptPause{2000};

// Waits until `stream_fd` (when >= 0) has input or `wake_fd` is signalled,
// at most `timeout`. True when the stream has input (or an error to report).
bool WaitForInput(int stream_fd, int wake_fd, milliseconds timeout) {
  // The wake fd is always first, so with a count of 1 only it is polled.
  std::array<pollfd, 2> fds{pollfd{wake_fd, POLLIN, 0}, pollfd{stream_fd, POLLIN, 0}};
  nfds_t count = stream_fd >= 0 ? 2 : 1;
  int ready = ::poll(fds.data(), count, static_cast<int>(timeout.count()));
  // Only the stream counts: a wake-up alone, a time-out or a poll error give false. Any nonzero
  // revents, including hang-up or error, gives true, so the next read reports the failure.
  return ready > 0 && count == 2 && fds[1].revents != 0;
}

milliseconds Until(Clock::time_point when) {
  auto left = std::chrono::duration_cast<milliseconds>(when - Clock::now());
  return left.count() > 0 ? left : milliseconds(0);
}

}  // namespace

bool ReceivedLines::Add(ExchangeData line) {
  std::lock_guard lock(mutex_);
  // A full list refuses instead of blocking; the caller decides whether to wait or to drop the
  // line.
  if (lines_.size() >= capacity_) return false;
  lines_.push_back(std::move(line));
  return true;
}

std::vector<ExchangeData> ReceivedLines::Take(std::size_t count) {
  std::vector<ExchangeData> taken;
  {
    std::lock_guard lock(mutex_);
    while (count-- > 0 && !lines_.empty()) {
      taken.push_back(std::move(lines_.front()));
      lines_.pop_front();
    }
  }
  // Waiters are notified after unlocking, and only when something was removed.
  if (!taken.empty()) room_.notify_all();
  return taken;
}

bool ReceivedLines::WaitForRoom(std::stop_token stop, milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // True once there is room; false on time-out, or on a stop request while the list is still full.
  return room_.wait_for(lock, stop, timeout, [&] { return lines_.size() < capacity_; });
}

std::size_t ReceivedLines::Size() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  // Without the descriptor the constructor throws std::system_error carrying errno.
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Wakeup::~Wakeup() { ::close(fd_); }

// The counter adds up, so several signals before a Drain give one readable state.
void Wakeup::Signal() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(fd_, &one, sizeof one);
}

// Reading resets the counter to zero, so one Drain clears all pending signals; on a zero counter
// the non-blocking read just fails.
void Wakeup::Drain() {
  std::uint64_t value;
  [[maybe_unused]] auto read = ::read(fd_, &value, sizeof value);
}

// Each line gets a unique id, so the caller waits until its own entry has been taken off the
// queue.
bool OutgoingLines::WriteAndWait(std::string text, milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const std::uint64_t id = next_id_++;
  lines_.push_back({id, std::move(text)});
  wakeup_.Signal();
  auto queued = [&] {
    for (const Entry& entry : lines_) {
      if (entry.id == id) return true;
    }
    return false;
  };
  if (written_.wait_for(lock, timeout, [&] { return !queued(); })) return true;
  // On time-out the line is withdrawn so it is never written late. The data thread writes while
  // holding mutex_, and wait_for checks the predicate again at the deadline, so a line that was
  // written is never reported as failed.
  lines_.remove_if([&](const Entry& entry) { return entry.id == id; });
  return false;
}

void OutgoingLines::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

bool OutgoingLines::Empty() const {
  std::lock_guard lock(mutex_);
  return lines_.empty();
}

// Null withdraws the connection; CurrentConnection returns whatever was published last.
void OutgoingLines::Publish(std::shared_ptr<SocketHandle> connection) {
  std::lock_guard lock(mutex_);
  current_ = std::move(connection);
}

std::shared_ptr<SocketHandle> OutgoingLines::CurrentConnection() const {
  std::lock_guard lock(mutex_);
  return current_;
}

// Passing wait_for_room makes a full list block the caller; without it, lines are dropped.
LineCollector::LineCollector(const LinkSettings& settings, ReceivedLines* received,
                             std::shared_ptr<SocketHandle> socket, std::optional<std::stop_token> wait_for_room)
    : framer_(settings.solin, settings.eolin, LineFramer::ControlBytes::kDrop),
      received_(received),
      socket_(std::move(socket)),
      wait_for_room_(std::move(wait_for_room)) {}

void LineCollector::Push(const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    switch (framer_.Push(static_cast<unsigned char>(bytes[i]))) {
      case LineFramer::Result::kLine:
        // An empty line, such as a start character followed directly by the end character, is not
        // queued.
        if (framer_.Line().empty()) break;
        if (wait_for_room_) {
          // Tries again after each wait. It gives up on the rest of the buffer only when a wait
          // fails after a stop request.
          while (!received_->Add({framer_.Line(), socket_})) {
            if (!received_->WaitForRoom(*wait_for_room_, kClientReadWait) && wait_for_room_->stop_requested()) return;
          }
        } else if (received_->Add({framer_.Line(), socket_})) {
          // A successful add re-arms the warning, so the next overflow is logged once more.
          reported_full_ = false;
        } else if (!reported_full_) {
          platform::WriteSystemLog("qarnTelvar", platform::LogLevel::kWarning,
                                   "Serial driver: the list of received lines is full; lines are dropped");
          reported_full_ = true;
        }
        break;
      case LineFramer::Result::kDropped:
        platform::WriteSystemLog("qarnTelvar", platform::LogLevel::kWarning,
                                 "Serial driver: an incoming line without end character passed " +
                                     std::to_string(kMaxLineLength) + " bytes and was dropped");
        break;
      case LineFramer::Result::kMore:
        break;
    }
  }
}

SerialDataThread::SerialDataThread(const LinkSettings& settings, OutgoingLines* outgoing, ReceivedLines* received,
                                   Wakeup* wakeup, LinkTimings timings)
    : settings_(settings),
      timings_(timings),
      outgoing_(outgoing),
      received_(received),
      wakeup_(wakeup),
      link_(timings) {}

SerialDataThread::~SerialDataThread() { Stop(); }

// An open failure is kept in open_error_ and the thread still runs, opening the link again once a
// line is queued.
bool SerialDataThread::Start() {
  bool opened = link_.Open(settings_);
  if (!opened) open_error_ = link_.ErrorText();
  // Published before the thread runs, so a message sent right after start
  // goes out on the connection instead of waiting in a queue that this
  // thread does not write while it reads the connection.
  if (opened && !link_.IsSerial() && received_ != nullptr) outgoing_->Publish(link_.Socket());
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  return opened;
}

void SerialDataThread::Stop() {
  // Nothing to do when the thread was never started or has already been joined.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  // The signal makes the poll return at once instead of after up to kIdleWait.
  wakeup_->Signal();
  thread_.join();
}

void SerialDataThread::Run(std::stop_token stop) {
  std::unique_ptr<LineCollector> collector;
  bool receiving = received_ != nullptr;
  // Holds the last time the queue was seen non-empty; a write-only link closes kIdleClose after
  // it.
  auto last_queued = Clock::now();
  while (!stop.stop_requested()) {
    if (!outgoing_->Empty()) {
      // A closed link is reopened only while a line is waiting.
      if (!link_.IsOpen()) link_.Open(settings_);
      last_queued = Clock::now();
    }
    const bool reads_socket = link_.IsOpen() && !link_.IsSerial() && received_ != nullptr;
    bool retry_later = false;
    bool more_to_write = false;
    {
      std::lock_guard lock(outgoing_->mutex_);
      // In this case this thread does not write queued lines; it only republishes the socket on
      // each pass.
      if (reads_socket) {
        // The driver writes on this connection itself, beside this thread's reads.
        outgoing_->current_ = link_.Socket();
      } else if (!outgoing_->lines_.empty()) {
        // One line per pass, and the pop and notify happen under the lock that WriteAndWait waits
        // on. With more lines queued, the next wait is 0.
        if (link_.IsOpen() && link_.WriteLine(outgoing_->lines_.front().text, settings_.solout, settings_.eolout,
                                              false)) {
          outgoing_->lines_.pop_front();
          outgoing_->written_.notify_all();
          more_to_write = !outgoing_->lines_.empty();
        } else {
          retry_later = true;  // a failed write stays queued for the next try
        }
      }
    }
    // The collector is created once, on the first pass with an open link, and keeps that link's
    // socket.
    if (receiving && link_.IsOpen() && !collector) {
      collector = std::make_unique<LineCollector>(settings_, received_, link_.Socket());
    }

    // For example, a write-only link whose last line was queued 1500 ms ago waits 2500 ms and then
    // closes.
    milliseconds wait = kIdleWait;
    if (more_to_write) {
      wait = milliseconds(0);
    } else if (retry_later) {
      wait = kRetryPause;
    } else if (received_ == nullptr && link_.IsOpen()) {
      wait = Until(last_queued + kIdleClose);
    }
    // Without receiving, only the wake fd is polled.
    const int stream_fd = receiving && link_.IsOpen() ? link_.Stream()->fd() : -1;
    bool readable = WaitForInput(stream_fd, wakeup_->fd(), wait);
    // The wake fd is drained on every pass, signalled or not, so a stale signal cannot cause an
    // endless run of zero waits.
    wakeup_->Drain();
    if (readable) {
      std::array<char, kReadChunk> buffer{};
      // The poll already reported input, so the read does not wait. A time-out status means no
      // bytes after all and is ignored.
      platform::StreamResult read = link_.Stream()->Read(buffer, milliseconds(0), milliseconds(0));
      if (read.ok()) {
        collector->Push(buffer.data(), read.count);
      } else if (read.status != platform::StreamStatus::kTimedOut) {
        // From now on the stream is no longer polled, but the link stays open for writing.
        receiving = false;  // a closed connection is not reopened
      }
    }
    // Only a write-only thread closes on idle, kIdleClose after the queue was last seen non-empty.
    if (received_ == nullptr && link_.IsOpen() && outgoing_->Empty() && Clock::now() - last_queued > kIdleClose) {
      link_.Close();
    }
  }
  // The connection is withdrawn first so the driver stops using it; Shutdown then wakes any other
  // party still reading it.
  outgoing_->Publish(nullptr);
  if (const auto& socket = link_.Socket()) socket->Shutdown();
  link_.Close();
}

// socket is the shared handle attached to each received line; reader is this client's own stream;
// finished is set last by the reader thread, so Accept can remove the client.
struct TTCPServer::Client {
  std::shared_ptr<SocketHandle> socket;
  std::unique_ptr<platform::FdStream> reader;
  std::atomic<bool> finished{false};
  std::jthread thread;
};

TTCPServer::TTCPServer(const LinkSettings& settings, ReceivedLines* received, ServerLimits limits)
    : settings_(settings), received_(received), limits_(limits) {}

TTCPServer::~TTCPServer() { Stop(); }

bool TTCPServer::Start() {
  std::string reason;
  // An empty listen address listens on all IPv4 addresses.
  const std::string address = settings_.listenaddress.empty() ? "0.0.0.0" : settings_.listenaddress;
  listener_ = platform::TcpListener::Listen(address, settings_.tcpport, &reason);
  if (!listener_) {
    error_text_ = "Failed to listen at socket: " + std::to_string(settings_.tcpport) + ", error:" + reason;
    return false;
  }
  port_ = listener_->Port();
  accept_thread_ = std::jthread([this](std::stop_token stop) { Accept(stop); });
  return true;
}

void TTCPServer::Stop() {
  // The accept thread is joined first, so no client is added while the clients are being stopped.
  if (accept_thread_.joinable()) {
    accept_thread_.request_stop();
    accept_thread_.join();
  }
  if (listener_) listener_->Close();
  std::list<std::unique_ptr<Client>> clients;
  {
    std::lock_guard lock(clients_mutex_);
    // The clients are moved out under the lock, so their threads are joined without holding
    // clients_mutex_.
    clients.swap(clients_);
  }
  for (auto& client : clients) {
    client->thread.request_stop();
    // Shutdown wakes a reader blocked in Read, and the stop request then ends its loop.
    client->socket->Shutdown();
  }
  // Destroying a Client destroys its jthread, which requests a stop and joins.
  clients.clear();  // joins each thread
}

std::size_t TTCPServer::ConnectionCount() const {
  std::lock_guard lock(clients_mutex_);
  std::size_t count = 0;
  // Finished clients stay in the list until the next accept pass, but are not counted.
  for (const auto& client : clients_) count += client->finished ? 0 : 1;
  return count;
}

void TTCPServer::Accept(std::stop_token stop) {
  milliseconds pause = kFirstAcceptPause;
  std::string reported_error;
  bool reported_full = false;
  std::mutex pause_mutex;
  std::condition_variable_any pause_wake;
  while (!stop.stop_requested()) {
    std::string error;
    std::unique_ptr<platform::TcpConnection> connection = listener_->Accept(kAcceptWait, &error);
    // No connection and no error means a plain accept time-out, which still falls through to
    // pruning.
    if (!connection && !error.empty()) {
      // Out of descriptors (EMFILE, ENFILE) or memory: the pending connection
      // stays in the backlog and poll reports it at once, so trying again
      // straight away would only spin. Wait, longer each time, until
      // descriptors are free again.
      if (error != reported_error) {
        platform::WriteSystemLog("qarnTelvar", platform::LogLevel::kError,
                                 "Serial driver: TCP server on port " + std::to_string(port_) + ": " + error);
        reported_error = error;
      }
      std::unique_lock lock(pause_mutex);
      // An interruptible sleep: the predicate is always false, so the wait ends only on time-out
      // or a stop request.
      pause_wake.wait_for(lock, stop, pause, [] { return false; });
      pause = std::min(pause * 2, kLongestAcceptPause);
      continue;
    }
    std::lock_guard lock(clients_mutex_);
    // Finished clients are pruned on every pass, so the limit below counts only live ones.
    clients_.remove_if([](const std::unique_ptr<Client>& client) { return client->finished.load(); });
    if (!connection) continue;
    pause = kFirstAcceptPause;
    reported_error.clear();
    if (clients_.size() >= limits_.max_connections) {
      if (!reported_full) {
        platform::WriteSystemLog("qarnTelvar", platform::LogLevel::kWarning,
                                 "Serial driver: TCP server on port " + std::to_string(port_) + " has " +
                                     std::to_string(clients_.size()) + " connections; new ones are closed");
        reported_full = true;
      }
      continue;  // `connection` closes here
    }
    reported_full = false;
    // As in Connect, the duplicate becomes the shared handle while the reader keeps the original
    // descriptor.
    int copy = ::dup(connection->fd());
    if (copy < 0) continue;  // the connection closes with `connection`
    auto client = std::make_unique<Client>();
    client->socket = std::make_shared<SocketHandle>(copy);
    client->reader = std::move(connection);
    Client* raw = client.get();
    // The raw pointer stays valid because the Client is destroyed only after its thread has been
    // joined, either when pruned or in Stop.
    client->thread = std::jthread([this, raw](std::stop_token client_stop) { ReadClient(client_stop, raw); });
    clients_.push_back(std::move(client));
  }
}

void TTCPServer::ReadClient(std::stop_token stop, Client* client) {
  // Passing the stop token makes a full received list hold this client back instead of dropping
  // its lines.
  LineCollector collector(settings_, received_, client->socket, stop);
  std::array<char, kReadChunk> buffer{};
  auto last_byte = Clock::now();
  while (!stop.stop_requested()) {
    const milliseconds idle_left = Until(last_byte + limits_.idle_timeout);
    // A client silent for idle_timeout is disconnected.
    if (idle_left.count() == 0) break;
    // Each read waits at most 500 ms so the loop sees a stop request; with 300 ms of idle time
    // left it waits 300 ms.
    platform::StreamResult read = client->reader->Read(buffer, std::min(kClientReadWait, idle_left), milliseconds(0));
    if (read.status == platform::StreamStatus::kTimedOut) continue;
    if (!read.ok()) break;
    collector.Push(buffer.data(), read.count);
    last_byte = Clock::now();  // a device held back by a full list is not idle
  }
  // Shutdown comes first, so replies written on the shared handle fail from here on. finished is
  // set last, so Accept prunes the client only when this thread is done with it.
  client->socket->Shutdown();
  client->reader->Close();
  client->finished = true;
}

}  // namespace telvar::serial
