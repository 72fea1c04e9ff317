// The FOSSIL driver: one state per COM port, a backend behind each port that FOSSIL_COM<n>
// names, and a buffer of input already taken from the line (and decoded, for telnet).
#include "platform/fossil.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <memory>
#include <string>

#include "platform/environment.h"
#include "platform/fossil_wait.h"
#include "platform/line_backend.h"

namespace plat {
namespace {

constexpr uint8_t kRevision = 5;
constexpr uint8_t kHighestFunction = 0x1B;
constexpr uint16_t kPortCount = 8;
// How long one pass of the waiting receive sleeps before it looks at the carrier again
// (a carrier drop on a line with modem lines wakes nothing).
constexpr int kReceiveSliceMs = 250;
// The most that a purge reads and drops from a line that keeps sending.
constexpr size_t kPurgeLimit = 64 * 1024;

// Input taken from the line and not yet given to the door.
class InputRing {
 public:
  bool Empty() const { return count_ == 0; }
  size_t Free() const { return buf_.size() - count_; }
  void Clear() { head_ = count_ = 0; }
  uint8_t Front() const { return buf_[head_]; }
  uint8_t Pop() {
    uint8_t b = buf_[head_];
    head_ = (head_ + 1) % buf_.size();
    --count_;
    return b;
  }
  // The free space that follows the stored bytes without wrapping.
  uint8_t* Tail(size_t& room) {
    const size_t tail = (head_ + count_) % buf_.size();
    room = std::min(Free(), buf_.size() - tail);
    return buf_.data() + tail;
  }
  void Added(size_t n) { count_ += n; }

 private:
  std::array<uint8_t, 4096> buf_{};
  size_t head_ = 0;
  size_t count_ = 0;
};

struct PortState {
  std::unique_ptr<LineBackend> line;
  InputRing input;
  bool hungUp = false;         // the line was seen gone; it stays so
  bool dtrLow = false;         // the door hung up (06h)
  bool writerWaiting = false;  // the last block did not fit
};

std::array<PortState, kPortCount> ports;
int waitPort = -1;  // the port waiting listens on: the last one initialised
volatile std::sig_atomic_t hangupSignal = 0;

PortState* Active(uint16_t port) {
  if (port >= kPortCount || !ports[port].line) return nullptr;
  return &ports[port];
}

std::string SettingOf(uint16_t port) {
  return GetEnv(("FOSSIL_COM" + std::to_string(port + 1)).c_str());
}

// Reads what the line has, without waiting, into the input buffer.
void Fill(PortState& p) {
  size_t room = 0;
  uint8_t* tail = p.input.Tail(room);
  if (room == 0) return;
  const long r = p.line->Read(tail, room);
  if (r < 0)
    p.hungUp = true;
  else
    p.input.Added(static_cast<size_t>(r));
}

bool CarrierOf(PortState& p) {
  if (hangupSignal || p.hungUp || p.dtrLow) return false;
  if (!p.line->Carrier()) p.hungUp = true;
  return !p.hungUp;
}

}  // namespace

FossilInitResult Fossil04Init(uint16_t port) {
  if (port >= kPortCount) return {};
  PortState& p = ports[port];
  if (!p.line) {
    p.line = OpenLineFromSetting(SettingOf(port));
    if (!p.line) return {};
    p.input.Clear();
    p.hungUp = p.dtrLow = p.writerWaiting = false;
  }
  waitPort = port;
  return {kFossilSignature, kRevision, kHighestFunction};
}

// Releases the line without hanging up: descriptors from the BBS stay open and get their
// settings back; a device the driver opened is closed.
void Fossil05Deinit(uint16_t port) {
  PortState* p = Active(port);
  if (!p) return;
  p->line->FlushHeld();
  p->line.reset();
  p->input.Clear();
  if (waitPort == port) waitPort = -1;
}

uint8_t Fossil02Receive(uint16_t port) {
  PortState* p = Active(port);
  if (!p) return 0;
  for (;;) {
    if (p->input.Empty()) Fill(*p);
    if (!p->input.Empty()) return p->input.Pop();
    if (!CarrierOf(*p)) return 0;
    pollfd pf{p->line->InputFd(), static_cast<short>(POLLIN | p->line->ExtraPollEvents()), 0};
    poll(&pf, 1, kReceiveSliceMs);  // a signal ends the slice early; the loop looks again
  }
}

uint16_t Fossil03Status(uint16_t port) {
  PortState* p = Active(port);
  if (!p) return BiosSerialStatus(port);
  uint16_t status = 0;
  // Telnet commands are not data: only what the buffer holds after decoding counts.
  if (p->input.Empty()) Fill(*p);
  if (!p->input.Empty()) status |= kStatusDataReady;
  if (CarrierOf(*p)) status |= kStatusCarrier;
  if (p->line->FlushHeld() && p->line->OutputDrained()) status |= kStatusTransmitEmpty;
  return status;
}

uint16_t Fossil0CPeek(uint16_t port) {
  PortState* p = Active(port);
  if (!p) return 0xFFFF;
  if (p->input.Empty()) Fill(*p);
  return p->input.Empty() ? 0xFFFF : p->input.Front();
}

// Lowering DTR ends the call: a tty's modem hangs up, a socket is shut down both ways, and
// on a pty the line is only marked hung up (it has no DTR; the call ends when the door's
// side closes). Carrier reads as lost from here on.
void Fossil06Dtr(uint16_t port, bool raise) {
  PortState* p = Active(port);
  if (!p) return;
  if (raise) {
    p->line->RaiseDtr();
    p->dtrLow = false;
  } else {
    p->line->HangUp();
    p->dtrLow = true;
  }
}

void Fossil0APurgeInput(uint16_t port) {
  PortState* p = Active(port);
  if (!p) return;
  p->input.Clear();
  p->line->FlushKernelInput();
  // Sockets have no flush: read and drop what is pending (through the telnet decoder, so
  // negotiation still gets its answers).
  std::array<uint8_t, 4096> scratch;
  for (size_t dropped = 0; dropped < kPurgeLimit;) {
    const long r = p->line->Read(scratch.data(), scratch.size());
    if (r < 0) p->hungUp = true;
    if (r <= 0) break;
    dropped += static_cast<size_t>(r);
  }
}

void Fossil0FFlow(uint16_t port, uint8_t al) {
  PortState* p = Active(port);
  if (!p) return;
  p->line->SetHardwareFlow((al & 0x02) != 0);
}

uint16_t Fossil19WriteBlock(uint16_t port, const uint8_t* buf, uint16_t count) {
  PortState* p = Active(port);
  if (!p || count == 0) return 0;
  const long r = p->line->Write(buf, count);
  if (r < 0) {
    p->hungUp = true;  // a broken pipe or a reset: the carrier is gone
    p->writerWaiting = false;
    return 0;
  }
  p->writerWaiting = r < count;
  return static_cast<uint16_t>(r);
}

// Without a driver the PC BIOS answers 03h; its modem status has no carrier here.
uint16_t BiosSerialStatus(uint16_t) { return 0; }

int FossilPollFd() {
  if (waitPort < 0) return -1;
  PortState* p = Active(static_cast<uint16_t>(waitPort));
  // A line that is gone would wake every wait at once; nothing more comes from it.
  if (!p || p->hungUp || p->dtrLow || hangupSignal) return -1;
  return p->line->InputFd();
}

int FossilLineFd(uint16_t port) {
  if (PortState* p = Active(port)) return p->line->InputFd();
  // Before 04h: the descriptor that "fd:N" names, so the console keeps off it early too.
  if (port >= kPortCount) return -1;
  const int fd = DescriptorFromSetting(SettingOf(port));
  return fd >= 0 && fcntl(fd, F_GETFD) != -1 ? fd : -1;
}

void FossilSignalHangup() { hangupSignal = 1; }

bool HangupSignalled() { return hangupSignal != 0; }

bool FossilHoldsInput() {
  if (waitPort < 0) return false;
  PortState* p = Active(static_cast<uint16_t>(waitPort));
  return p && !p->input.Empty();
}

short FossilPollEvents() {
  if (waitPort < 0) return 0;
  PortState* p = Active(static_cast<uint16_t>(waitPort));
  if (!p) return 0;
  return static_cast<short>(POLLIN | p->line->ExtraPollEvents() | (p->writerWaiting ? POLLOUT : 0));
}

void FossilNotePollResult(short revents) {
  if (waitPort < 0) return;
  PortState* p = Active(static_cast<uint16_t>(waitPort));
  if (!p) return;
  if (revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) p->hungUp = true;
  if (revents & POLLOUT) p->writerWaiting = false;
}

bool FossilOutputQueued() {
  if (waitPort < 0) return false;
  PortState* p = Active(static_cast<uint16_t>(waitPort));
  return p && !p->hungUp && !p->dtrLow && !p->line->OutputDrained();
}

}  // namespace plat
