/*
 * Opens a pseudo-terminal pair with its slave in raw mode, wraps the master in a stream and keeps
 * the slave descriptor open. The destructor closes the master, then the slave.
 */
#include "testing/pty_pair.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace telvar::testing {

PtyPair::PtyPair() {
  int master = -1;
  char name[256] = {};
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&master, &slave_fd_, name, &raw, nullptr) != 0)
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  master_ = std::make_unique<platform::FdStream>(master);
  slave_path_ = name;
}

PtyPair::~PtyPair() {
  master_.reset();
  if (slave_fd_ >= 0) ::close(slave_fd_);
}

}  // namespace telvar::testing
