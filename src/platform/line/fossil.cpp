// The FOSSIL driver: one state per COM port, a backend behind each port that FOSSIL_COM<n>
// names, a buffer of input already taken from the line (and decoded, for telnet), and a
// transmit buffer that takes the door's blocks at once and goes to the line whenever the
// door waits, when it is full, and before a hang-up or the end.
//
// The driver looks at the line (a read, a carrier peek, the kernel's output queue) when the
// door asks, except inside a burst of output: while the transmit buffer holds bytes sent
// since the last wait, a look made since that wait stands, so the fragments of a screen
// cost no system calls until the door waits. A wait's poll notes a hang-up too, and is
// itself a look at the carrier where the poll tells it, and at the input when none came;
// its looks stand for a millisecond, so an idle wake asks the line nothing more. A kernel
// queue seen empty stays so until something is written.
#include "platform/line/fossil.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "platform/dos/environment.h"
#include "platform/line/fossil_wait.h"
#include "platform/line/line_backend.h"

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
// The transmit buffer: a page turn or a prompt fits whole; a larger block (a screen file)
// goes to the line directly once the buffer is out.
constexpr size_t kTransmitBytes = 16 * 1024;
// The input buffer: what the line has is read in blocks of up to this.
constexpr size_t kInputBytes = 4096;
// A look at the kernel's output queue stays good this long, unless the door waited since.
constexpr int64_t kLookUs = 1000;
constexpr int64_t kNever = INT64_MIN / 2;
// A look asked for by the door since the last wait: it stands inside a burst only.
constexpr int64_t kSinceWait = kNever + 1;
// How long after a write the kernel's queue is worth a look every few milliseconds: a
// caller who reads takes a screen in far less.
constexpr int64_t kDrainLookWindowUs = 250 * 1000;

int64_t NowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

bool Stale(int64_t lookedUs, int64_t nowUs) { return nowUs - lookedUs >= kLookUs; }

// Input taken from the line and not yet given to the door. Allocated when a port opens.
class InputRing {
 public:
  void Open() {
    if (!buf_) buf_ = std::make_unique_for_overwrite<uint8_t[]>(kInputBytes);
    Clear();
  }
  void Release() {
    buf_.reset();
    Clear();
  }
  bool Empty() const { return count_ == 0; }
  size_t Free() const { return kInputBytes - count_; }
  void Clear() { head_ = count_ = 0; }
  uint8_t Front() const { return buf_[head_]; }
  uint8_t Pop() {
    uint8_t b = buf_[head_];
    head_ = (head_ + 1) % kInputBytes;
    --count_;
    return b;
  }
  // The free space that follows the stored bytes without wrapping.
  uint8_t* Tail(size_t& room) {
    const size_t tail = (head_ + count_) % kInputBytes;
    room = std::min(Free(), kInputBytes - tail);
    return buf_.get() + tail;
  }
  void Added(size_t n) { count_ += n; }

 private:
  std::unique_ptr<uint8_t[]> buf_;
  size_t head_ = 0;
  size_t count_ = 0;
};

// The door's bytes not yet handed to the line, in order. Allocated when a port opens.
class TransmitBuffer {
 public:
  void Open() {
    if (!buf_) buf_ = std::make_unique_for_overwrite<uint8_t[]>(kTransmitBytes);
    Clear();
  }
  void Release() { buf_.reset(); }
  bool Empty() const { return start_ == end_; }
  size_t Free() const { return kTransmitBytes - (end_ - start_); }
  const uint8_t* Data() const { return buf_.get() + start_; }
  size_t Size() const { return end_ - start_; }
  void Clear() { start_ = end_ = 0; }
  void Consume(size_t n) {
    start_ += n;
    if (start_ == end_) Clear();
  }
  // n <= Free().
  void Append(const uint8_t* bytes, size_t n) {
    if (end_ + n > kTransmitBytes) {
      std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    std::memcpy(buf_.get() + end_, bytes, n);
    end_ += n;
  }

 private:
  std::unique_ptr<uint8_t[]> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
};

// The buffers' bytes are allocated when the port opens; the state a wait reads stays small.
struct PortState {
  std::unique_ptr<LineBackend> line;
  TransmitBuffer output;
  bool hungUp = false;       // the line was seen gone; it stays so
  bool dtrLow = false;       // the door hung up (06h)
  bool outputStuck = false;  // the last flush left bytes the line did not take
  // Looks at the line since the last wait (kNever: none; a wait's poll notes its time):
  // input read until nothing was left, and the carrier; the kernel's output queue when last
  // seen (kNever: look when next asked).
  int64_t inputLookedUs = kNever;
  int64_t carrierLookedUs = kNever;
  int64_t queueLookedUs = kNever;
  bool queueEmpty = false;  // the kernel's output queue at that look
  int64_t lastWriteUs = kNever;  // when the line last took bytes
  InputRing input;
  // A line whose answers are fixed (LineBackend::AnswersFixed), as it gave them when opened:
  // every wait needs them, and the line itself is not touched for them.
  bool fixed = false;
  int inputFd = -1;
  short extraPollEvents = 0;
  bool carrierInPoll = false;
};

std::array<PortState, kPortCount> ports;
int waitPort = -1;  // the port waiting listens on: the last one initialised
volatile std::sig_atomic_t hangupSignal = 0;

PortState* Active(uint16_t port) {
  if (port >= kPortCount || !ports[port].line) return nullptr;
  return &ports[port];
}

// The line's answers, kept or asked.
int InputFdOf(const PortState& p) { return p.fixed ? p.inputFd : p.line->InputFd(); }

short ExtraPollEventsOf(const PortState& p) {
  return p.fixed ? p.extraPollEvents : p.line->ExtraPollEvents();
}

bool CarrierInPollOf(const PortState& p) {
  return p.fixed ? p.carrierInPoll : p.line->CarrierInPoll();
}

bool HeldFlushed(PortState& p) { return p.fixed || p.line->FlushHeld(); }

std::string SettingOf(uint16_t port) {
  return GetEnv(("FOSSIL_COM" + std::to_string(port + 1)).c_str());
}

long ReadLine(PortState& p, uint8_t* buf, size_t n) {
  // An answer the backend writes puts bytes in the kernel's queue.
  if (p.line->AnswersInput()) p.queueEmpty = false;
  return p.line->Read(buf, n);
}

// Reads what the line has, without waiting, into the input buffer.
void Fill(PortState& p) {
  size_t room = 0;
  uint8_t* tail = p.input.Tail(room);
  if (room == 0) return;
  const long r = ReadLine(p, tail, room);
  if (r < 0)
    p.hungUp = true;
  else
    p.input.Added(static_cast<size_t>(r));
  // A read that left room took everything the line had.
  p.inputLookedUs = r >= 0 && static_cast<size_t>(r) < room ? kSinceWait : kNever;
}

// A look made since the last wait stands inside a burst of output (the transmit buffer
// holds bytes sent since that wait), so a block's fragments cost no system calls; the
// wait's poll stands a moment after it also outside a burst, so the questions the door
// asks on waking ask the line nothing.
bool Stands(const PortState& p, int64_t lookedUs) {
  return lookedUs != kNever && (!p.output.Empty() || !Stale(lookedUs, NowUs()));
}

bool CarrierOf(PortState& p) {
  if (hangupSignal || p.hungUp || p.dtrLow) return false;
  if (!Stands(p, p.carrierLookedUs)) {
    if (!p.line->Carrier()) p.hungUp = true;
    p.carrierLookedUs = kSinceWait;
  }
  return !p.hungUp;
}

// Notes what a write to the line did: the kernel queue holds bytes, or the line is gone.
long WriteLine(PortState& p, const uint8_t* buf, size_t n) {
  const long r = p.line->Write(buf, n);
  if (r < 0) {
    p.hungUp = true;  // a broken pipe or a reset: the carrier is gone
  } else if (r > 0) {
    p.queueEmpty = false;
    p.queueLookedUs = p.lastWriteUs = NowUs();
  }
  return r;
}

// Hands the transmit buffer to the line in as few writes as it takes. True when nothing
// is left in the driver (nor held by the backend). A line that is gone takes nothing more.
bool Flush(PortState& p) {
  if (p.hungUp || p.dtrLow || hangupSignal) {
    p.output.Clear();
    p.outputStuck = false;
    return true;
  }
  while (!p.output.Empty()) {
    const long r = WriteLine(p, p.output.Data(), p.output.Size());
    if (r < 0) {
      p.output.Clear();
      p.outputStuck = false;
      return true;
    }
    if (r == 0) break;
    p.output.Consume(static_cast<size_t>(r));
  }
  p.outputStuck = !p.output.Empty() || (!HeldFlushed(p) && !p.hungUp);
  return !p.outputStuck;
}

bool TransmitEmpty(PortState& p) {
  if (!p.output.Empty() || !HeldFlushed(p)) return false;
  if (p.queueEmpty) return true;
  const int64_t now = NowUs();
  if (Stale(p.queueLookedUs, now)) {
    p.queueEmpty = p.line->OutputDrained();
    p.queueLookedUs = now;
  }
  return p.queueEmpty;
}

PortState* WaitPort() {
  return waitPort < 0 ? nullptr : Active(static_cast<uint16_t>(waitPort));
}

}  // namespace

FossilInitResult Fossil04Init(uint16_t port) {
  if (port >= kPortCount) return {};
  if (!ports[port].line) return FossilInitLine(port, OpenLineFromSetting(SettingOf(port)));
  waitPort = port;
  return {kFossilSignature, kRevision, kHighestFunction};
}

FossilInitResult FossilInitLine(uint16_t port, std::unique_ptr<LineBackend> line) {
  if (port >= kPortCount) return {};
  PortState& p = ports[port];
  if (!p.line) {
    if (!line) return {};
    p.line = std::move(line);
    p.input.Open();
    p.output.Open();
    p.hungUp = p.dtrLow = p.outputStuck = false;
    p.inputLookedUs = p.carrierLookedUs = kNever;
    p.queueLookedUs = p.lastWriteUs = kNever;
    p.queueEmpty = false;  // a backend may have written already (a telnet offer)
    p.fixed = p.line->AnswersFixed();
    p.inputFd = p.line->InputFd();
    p.extraPollEvents = p.line->ExtraPollEvents();
    p.carrierInPoll = p.line->CarrierInPoll();
  }
  waitPort = port;
  return {kFossilSignature, kRevision, kHighestFunction};
}

// Releases the line without hanging up: descriptors from the BBS stay open and get their
// settings back; a device the driver opened is closed.
void Fossil05Deinit(uint16_t port) {
  PortState* p = Active(port);
  if (!p) return;
  Flush(*p);
  p->line.reset();
  p->input.Release();
  p->output.Release();
  if (waitPort == port) waitPort = -1;
}

uint8_t Fossil02Receive(uint16_t port) {
  PortState* p = Active(port);
  if (!p) return 0;
  for (;;) {
    if (p->input.Empty()) Fill(*p);
    if (!p->input.Empty()) return p->input.Pop();
    if (!CarrierOf(*p)) return 0;
    Flush(*p);
    pollfd pf{InputFdOf(*p), static_cast<short>(POLLIN | ExtraPollEventsOf(*p)), 0};
    poll(&pf, 1, kReceiveSliceMs);  // a signal ends the slice early; the loop looks again
    p->carrierLookedUs = kNever;
  }
}

uint16_t Fossil03Status(uint16_t port) {
  PortState* p = Active(port);
  if (!p) return BiosSerialStatus(port);
  uint16_t status = 0;
  // Telnet commands are not data: only what the buffer holds after decoding counts.
  if (p->input.Empty() && !Stands(*p, p->inputLookedUs)) Fill(*p);
  if (!p->input.Empty()) status |= kStatusDataReady;
  if (CarrierOf(*p)) status |= kStatusCarrier;
  // "Nothing left to send" counts the transmit buffer as well as the kernel's queue.
  if (TransmitEmpty(*p)) status |= kStatusTransmitEmpty;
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
    Flush(*p);  // what the door sent before the hang-up goes first, as far as the line takes it
    p->output.Clear();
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
    const long r = ReadLine(*p, scratch.data(), scratch.size());
    if (r < 0) p->hungUp = true;
    if (r <= 0) break;
    dropped += static_cast<size_t>(r);
  }
  p->inputLookedUs = kSinceWait;
}

void Fossil0FFlow(uint16_t port, uint8_t al) {
  PortState* p = Active(port);
  if (!p) return;
  p->line->SetHardwareFlow((al & 0x02) != 0);
}

// Takes the block into the transmit buffer. When it does not fit, the buffer goes to the
// line first; a block larger than the whole buffer then goes to the line directly, and
// what the line leaves of it fills the buffer. Fewer than count taken: both are full.
uint16_t Fossil19WriteBlock(uint16_t port, const uint8_t* buf, uint16_t count) {
  PortState* p = Active(port);
  if (!p || count == 0 || p->hungUp || p->dtrLow) return 0;
  TransmitBuffer& tx = p->output;
  if (count <= tx.Free()) {
    tx.Append(buf, count);
    return count;
  }
  Flush(*p);
  size_t taken = 0;
  if (tx.Empty() && !p->outputStuck) {
    const long r = WriteLine(*p, buf, count);
    if (r > 0) taken = static_cast<size_t>(r);
  }
  if (p->hungUp) return 0;
  const size_t fit = std::min(tx.Free(), count - taken);
  tx.Append(buf + taken, fit);
  taken += fit;
  return static_cast<uint16_t>(taken);
}

void FossilTransmitNow(uint16_t port) {
  if (PortState* p = Active(port); p && !p->output.Empty()) Flush(*p);
}

// Without a driver the PC BIOS answers 03h; its modem status has no carrier here.
uint16_t BiosSerialStatus(uint16_t) { return 0; }

int FossilPollFd() {
  if (waitPort < 0) return -1;
  PortState* p = Active(static_cast<uint16_t>(waitPort));
  // A line that is gone would wake every wait at once; nothing more comes from it.
  if (!p || p->hungUp || p->dtrLow || hangupSignal) return -1;
  return InputFdOf(*p);
}

int FossilLineFd(uint16_t port) {
  if (PortState* p = Active(port)) return InputFdOf(*p);
  // Before 04h: the descriptor that "fd:N" names, so the console keeps off it early too.
  if (port >= kPortCount) return -1;
  const int fd = DescriptorFromSetting(SettingOf(port));
  return fd >= 0 && fcntl(fd, F_GETFD) != -1 ? fd : -1;
}

void FossilSignalHangup() { hangupSignal = 1; }

bool HangupSignalled() { return hangupSignal != 0; }

bool FossilBeforeWait() {
  PortState* p = WaitPort();
  if (!p) return false;
  const bool wasFull = p->output.Free() == 0;
  Flush(*p);
  // Time passes in the wait: the next question looks at the line again. (The kernel's
  // queue as just seen still tells the wait itself whether output is on its way; a look at
  // it goes stale with the wait's poll or within a millisecond.)
  p->inputLookedUs = p->carrierLookedUs = kNever;
  return wasFull && p->output.Free() > 0;
}

short FossilPollEvents() {
  PortState* p = WaitPort();
  if (!p) return 0;
  short events = ExtraPollEventsOf(*p);
  // Only a driver that holds no input wakes on more: the door's key waits look at what it
  // holds before they wait, so a wait with input held (a writer waiting for room) is not
  // reading it, and waking it for the bytes behind would spin.
  if (p->input.Empty()) events |= POLLIN;
  if (p->outputStuck) events |= POLLOUT;
  return events;
}

void FossilNotePollResult(short events, short revents, bool fresh) {
  PortState* p = WaitPort();
  if (!p) return;
  if (revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) p->hungUp = true;
  p->queueLookedUs = kNever;  // the caller may have read meanwhile
  if (!fresh || p->hungUp) return;
  const int64_t now = NowUs();
  if (CarrierInPollOf(*p)) p->carrierLookedUs = now;
  // Polled for input while the driver held none, and none came: nothing to read.
  if ((events & POLLIN) && !(revents & POLLIN) && p->input.Empty()) p->inputLookedUs = now;
}

// Output handed to the line a moment ago and not yet read by the caller. A caller who has
// not read for a while is not looked at every few milliseconds: only the first moments
// after the line last took bytes count.
bool FossilOutputQueued() {
  PortState* p = WaitPort();
  if (!p || p->hungUp || p->dtrLow || hangupSignal) return false;
  if (NowUs() - p->lastWriteUs > kDrainLookWindowUs) return false;
  return !TransmitEmpty(*p);
}

}  // namespace plat
