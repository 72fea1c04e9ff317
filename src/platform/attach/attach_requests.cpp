// The one-line answers of the attach protocol (attach_socket.h): a status, a refusal, or
// the start of an attached terminal, which may take over from the one attached before.
#include "platform/attach/attach_requests.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/attach/attach.h"
#include "platform/attach/attach_socket.h"
#include "platform/attach/attach_terminal.h"

namespace plat {

AttachStatusText AttachStatus = nullptr;

namespace attached {

int node = 0;

namespace {

void SendNow(int fd, const std::string& text) {
  ssize_t ignored = send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)ignored;
}

}  // namespace

std::string NodeText() { return "node " + std::to_string(node); }

void Refuse(int fd, const std::string& why) {
  SendNow(fd, std::string(1, kRefusedReply) + why + "\n");
  close(fd);
}

void Answer(int fd, char request) {
  if (request == kStatusHello) {
    std::string status = AttachStatus ? AttachStatus() : "\t";
    std::replace(status.begin(), status.end(), '\n', ' ');  // the answer is one line
    DropIfGone();
    SendNow(fd, std::string(1, kStatusReply) + status + "\t" + (terminal.fd >= 0 ? "1" : "0") + "\n");
    close(fd);
  } else if (request == kAttachHello || request == kAttachForceHello) {
    DropIfGone();
    if (terminal.fd >= 0 && request != kAttachForceHello) {
      Refuse(fd, "A terminal is attached to " + NodeText() + " already (--force takes it over)");
      return;
    }
    if (terminal.lent) {
      Refuse(fd, "The sysop's shell is running on " + NodeText() + "; attach when it ends");
      return;
    }
    if (terminal.fd >= 0) {
      // After a CAN, which ends an escape sequence that a frame cut short left open; the
      // client then says why it was dropped.
      SendNow(terminal.fd, "\x18" + std::string(kNormalModes) + kTakenOverMark);
      Drop();
    }
    Start(fd);
  } else {
    Refuse(fd, "Not an attach request");
  }
}

}  // namespace attached
}  // namespace plat
