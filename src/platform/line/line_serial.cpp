// A serial device named by path: opened raw without becoming our controlling terminal and
// without waiting for carrier; the line speed stays as the BBS set it.
#include <fcntl.h>
#include <unistd.h>

#include "platform/line/line_fd.h"

namespace plat {

std::unique_ptr<LineBackend> OpenSerialLine(const char* path) {
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!isatty(fd)) {
    close(fd);
    return nullptr;
  }
  auto line = std::make_unique<FdLine>(fd, fd, true);
  line->WatchCarrier();
  return line;
}

}  // namespace plat
