// termios2 for rates without a Bnnn constant. The kernel's termbits header
// clashes with <termios.h>, so this stays in a file of its own.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace telvar::platform {

bool SetCustomBaudRate(int fd, int rate) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_ispeed = static_cast<speed_t>(rate);
  t.c_ospeed = static_cast<speed_t>(rate);
  return ::ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace telvar::platform
