/*
 * Runs a throw-away PostgreSQL server out of a temporary folder. The constructor lays out the data
 * folder and log, hands them to the postgres account when running as root, and runs initdb. It
 * then picks a loopback port and starts the postmaster through Spawn, which forks into a process
 * group of its own with its output appended to the log. Start tries again on a fresh port when the
 * server exits before answering pings. Stop and Pause act on the recorded pid, and Pause keeps the
 * children it stopped so that Resume wakes exactly those.
 */
#include "testing/postgres/postgres_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace telvar::testing {
namespace {

using SteadyClock = std::chrono::steady_clock;
// initdb and postgres are run from under this folder.
const std::string kBin = TELVAR_POSTGRES_BIN;

struct Account {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// initdb and postgres refuse to run as root.
Account ServerAccount() {
  Account a;
  // When not running as root, the server runs as the current user and no ownership changes.
  if (::geteuid() != 0) return a;
  const passwd* pw = ::getpwnam("postgres");
  if (pw == nullptr) throw std::runtime_error("running as root needs the user postgres for the test server");
  a.switch_user = true;
  a.uid = pw->pw_uid;
  a.gid = pw->pw_gid;
  return a;
}

void Own(const std::filesystem::path& path, const Account& account) {
  if (account.switch_user && ::chown(path.c_str(), account.uid, account.gid) != 0)
    throw std::runtime_error("cannot hand " + path.string() + " to the user postgres");
}

// Starts a program as the server account with its output appended to `log`,
// in a process group of its own (so that Pause reaches every backend).
pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& log, const Account& account) {
  // The pointers refer into `args`, which stays alive until execv in the child.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // O_CLOEXEC keeps this descriptor from the new program; the dup2 copies on 1 and 2 lack the flag
  // and stay open.
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("cannot open " + log.string());
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    // Groups go first, then gid, then uid, because once the uid is dropped the process can no
    // longer change the others. Exit 126 marks a failed change.
    if (account.switch_user &&
        (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0))
      ::_exit(126);
    // A test program that dies must not leave a server behind; set after the
    // change of user, which clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
    // If the parent died before prctl took effect, no signal will come, so the child ends with
    // 125. Exit 127 marks a failed execv.
    if (::getppid() != parent) ::_exit(125);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(out);
  // The parent sets the group too, so a kill of -pid reaches the child whichever process runs
  // first.
  return pid;
}

// Waits for a child with a deadline; its exit status, or nothing.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  // Polls every 20 ms and returns the raw wait status, -1 when waitpid fails, or nothing once the
  // limit passes.
  const auto ends = SteadyClock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return -1;
    if (SteadyClock::now() > ends) return std::nullopt;
    ::poll(nullptr, 0, 20);
  }
}

// The processes whose parent is `parent` (from /proc/<pid>/stat).
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

int FreePort() {
  // Binding to port 0 on loopback makes the kernel pick a free port. Closing the socket frees it
  // again, so another program may take it before the server binds.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (s >= 0) ::close(s);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  ::close(s);
  return ntohs(address.sin_port);
}

}  // namespace

PostgresServer::PostgresServer() {
  Account account = ServerAccount();
  ::chmod(dir_.path().c_str(), 0755);
  data_ = dir_.path() / "data";
  log_ = dir_.path() / "server.log";
  std::filesystem::create_directories(data_);
  std::filesystem::create_directories(dir_.path() / "run");
  { std::ofstream(log_.string()); }
  Own(data_, account);
  Own(dir_.path() / "run", account);
  Own(log_, account);
  pid_t init = Spawn({kBin + "/initdb", "-D", data_.string(), "-U", "telvar", "-A", "trust", "-E", "UTF8",
                      "--no-locale", "--no-sync"},
                     log_, account);
  // A hung initdb is killed and reaped before failing.
  auto status = WaitFor(init, std::chrono::seconds(120));
  if (!status) {
    ::kill(init, SIGKILL);
    WaitFor(init, std::chrono::seconds(10));
  }
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    throw std::runtime_error("initdb failed:\n" + Log());
  port_ = FreePort();
  Start();
}

PostgresServer::~PostgresServer() {
  try {
    // Errors while stopping are swallowed, so destruction never throws.
    Stop();
  } catch (...) {
  }
}

void PostgresServer::Start() {
  if (Running()) return;
  // Another program may take the port between the probe and the bind; a
  // server that cannot listen exits and gets another port.
  for (int attempt = 0;; ++attempt) {
    StartLocked();
    try {
      WaitUntilReady();
      return;
    } catch (const std::runtime_error&) {
      // Only a server that exited is tried again, with three starts in all. A third failure, or a
      // server still running but not answering after 60 s, is reported.
      if (Running() || attempt == 2) throw;
      port_ = FreePort();
    }
  }
}

void PostgresServer::StartLocked() {
  // -F turns off fsync, and the -c settings trade durability for speed. -k puts the Unix socket in
  // the run folder.
  pid_ = Spawn({kBin + "/postgres", "-D", data_.string(), "-p", std::to_string(port_), "-h", "127.0.0.1", "-k",
                (dir_.path() / "run").string(), "-F", "-c", "full_page_writes=off", "-c", "synchronous_commit=off",
                "-c", "max_connections=60", "-c", "shared_buffers=16MB"},
               log_, ServerAccount());
  paused_ = false;
}

void PostgresServer::WaitUntilReady() {
  const std::string info = "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres user=telvar connect_timeout=2";
  const auto ends = SteadyClock::now() + std::chrono::seconds(60);
  while (PQping(info.c_str()) != PQPING_OK) {
    int status = 0;
    // A server that exited is reaped and pid_ cleared, so Running() becomes false and Start can
    // take another port.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the PostgreSQL server ended during start:\n" + Log());
    }
    if (SteadyClock::now() > ends) throw std::runtime_error("the PostgreSQL server did not start:\n" + Log());
    ::poll(nullptr, 0, 25);
  }
}

void PostgresServer::Stop() {
  if (!Running()) return;
  // A stopped server would not act on SIGINT, so it is woken first.
  Resume();
  ::kill(pid_, SIGINT);  // fast shutdown: ends sessions, writes a checkpoint
  if (!WaitFor(pid_, std::chrono::seconds(30))) {
    ::kill(-pid_, SIGKILL);
    WaitFor(pid_, std::chrono::seconds(10));
  }
  pid_ = -1;
}

void PostgresServer::Pause() {
  if (!Running() || paused_) return;
  // The postmaster first, so that it starts no further children; each child
  // runs in a session of its own, so a signal to the group would miss them.
  ::kill(pid_, SIGSTOP);
  // The children are listed after the postmaster has stopped, so it cannot start one the list
  // misses.
  stopped_ = ChildrenOf(pid_);
  for (pid_t child : stopped_) ::kill(child, SIGSTOP);
  paused_ = true;
}

void PostgresServer::Resume() {
  if (!Running() || !paused_) return;
  // Children continue before the postmaster, the reverse of Pause.
  for (pid_t child : stopped_) ::kill(child, SIGCONT);
  ::kill(pid_, SIGCONT);
  stopped_.clear();
  paused_ = false;
}

std::string PostgresServer::CreateDatabase() {
  // Names are unique per server object: telvar_test_1, telvar_test_2, and so on.
  std::string name = "telvar_test_" + std::to_string(++database_counter_);
  const std::string info = "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres user=telvar connect_timeout=10";
  PGconn* conn = PQconnectdb(info.c_str());
  std::string error;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    // template0 lets the new database take UTF8 whatever the encoding of template1.
    PGresult* r = PQexec(conn, ("CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8'").c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) error = PQresultErrorMessage(r);
    PQclear(r);
  }
  PQfinish(conn);
  if (!error.empty()) throw std::runtime_error("cannot create database " + name + ": " + error);
  return name;
}

std::string PostgresServer::ConnectionString(const std::string& database) const {
  return "Provider=PostgreSQL;Host=127.0.0.1;Port=" + std::to_string(port_) + ";Database=" + database +
         ";User Id=telvar;";
}

std::string PostgresServer::Log() const {
  std::ifstream in(log_.string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

PostgresServer& SharedPostgresServer() {
  // The server is built on the first call and destroyed at program exit, which stops it.
  static std::unique_ptr<PostgresServer> server = std::make_unique<PostgresServer>();
  return *server;
}

}  // namespace telvar::testing
