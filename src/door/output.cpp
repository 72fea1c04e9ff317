#include "door/output.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "door/ansi_interpreter.h"
#include "door/fossil_port.h"
#include "door/watch.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/exit_chain.h"
#include "platform/line/fossil.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"
#include "util/files.h"

namespace {

constexpr uint8_t kEsc = 27;
// Local text is written in runs of at most this many characters.
constexpr size_t kTextRun = 255;
// A screen is drawn locally in pieces of this size; between them the line takes what it can
// of the screen's tail in the transmit buffer.
constexpr size_t kLocalPiece = 4096;
// Screens larger than this are not shown.
constexpr uint32_t kMaxFileBytes = 64000;

int gatherDepth = 0;
std::string gathered;

const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Both ways, in pieces the 16-bit lengths of SendBlock and LocalWrite can carry (a door
// string is never that long, but a view can be).
void SendBoth(std::string_view s, bool drained) {
  if (s.empty()) return;
  if (!LocalSession) {
    for (size_t at = 0; at < s.size(); at += 0xFFFF)
      SendBlock(Bytes(s) + at, static_cast<uint16_t>(std::min<size_t>(0xFFFF, s.size() - at)));
    if (drained) WaitOutputDrained();
  }
  for (size_t at = 0; at < s.size(); at += 0xFFFF)
    LocalWrite(Bytes(s) + at, static_cast<uint16_t>(std::min<size_t>(0xFFFF, s.size() - at)));
}

void SendStripped(std::string_view s, bool drained) {
  if (s.empty()) return;
  // A drained text goes out now, after what was gathered before it.
  if (drained) FlushGathered();
  const bool ctrlA = std::memchr(s.data(), 0x01, s.size()) != nullptr;
  if (gatherDepth > 0 && !drained) {
    const auto at = static_cast<ptrdiff_t>(gathered.size());
    gathered += s;
    if (ctrlA) gathered.erase(std::remove(gathered.begin() + at, gathered.end(), '\x01'), gathered.end());
    return;
  }
  // Most texts carry no \x01: they are sent as they are, without a copy.
  if (!ctrlA) return SendBoth(s, drained);
  std::string copy(s);
  StripCtrlA(copy);
  SendBoth(copy, drained);
}

}  // namespace

void StripCtrlA(std::string& s) { std::erase(s, '\x01'); }

OutputGather::OutputGather() : unwinding_(std::uncaught_exceptions()) { ++gatherDepth; }

// An end that unwinds through the gather still sends what was made before it, as the
// pieces would have gone out one by one; an end raised while doing so is the first end's.
OutputGather::~OutputGather() noexcept(false) {
  if (--gatherDepth > 0) return;
  if (std::uncaught_exceptions() > unwinding_) {
    try {
      FlushGathered();
    } catch (...) {
    }
    return;
  }
  FlushGathered();
}

bool Gathering() { return gatherDepth > 0; }

void FlushGathered() {
  if (gathered.empty()) return;
  const std::string text = std::exchange(gathered, {});
  // The block itself goes out the plain way, whatever gathers are around.
  struct Restore {
    int depth;
    ~Restore() { gatherDepth = depth; }
  } restore{std::exchange(gatherDepth, 0)};
  SendBoth(text, false);
}

void SendText(std::string_view s) { SendStripped(s, false); }

void SendTextDrained(std::string_view s) { SendStripped(s, true); }

// The driver's transmit buffer is the only buffer: when it is full the loop gives up a
// slice and tries again, the clock running on meanwhile. A lost carrier or a run-out idle
// countdown stops it silently; the watchers end the session at their next pass.
void SendBlock(const uint8_t* buf, uint16_t len) {
  uint16_t sent = 0;
  while (sent < len) {
    if (!CarrierDetected()) return;
    uint16_t accepted = 0;
    FossilWriteBlock(buf + sent, static_cast<uint16_t>(len - sent), accepted);
    sent = static_cast<uint16_t>(sent + std::min<uint16_t>(accepted, static_cast<uint16_t>(len - sent)));
    if (sent == len || ClockTick()) return;
    GiveSlice();
  }
}

void SendRaw(std::string_view s) {
  FlushGathered();
  for (size_t at = 0; at < s.size(); at += 0xFFFF)
    SendBlock(Bytes(s) + at, static_cast<uint16_t>(std::min<size_t>(0xFFFF, s.size() - at)));
}

// Text runs go to the window whole; an ESC ends a run and hands the bytes after it to the
// interpreter. A sequence left unfinished at the end is finished by the next call.
void LocalWrite(const uint8_t* buf, uint16_t len) {
  size_t pos = 0;
  if (EscapePending()) pos = ContinueEscape(buf, len);
  while (pos < len) {
    size_t start = pos;
    size_t end = std::min<size_t>(len, start + kTextRun);
    const void* esc = std::memchr(buf + pos, kEsc, end - pos);
    pos = esc ? static_cast<size_t>(static_cast<const uint8_t*>(esc) - buf) : end;
    if (pos > start) plat::WriteText(buf + start, pos - start);
    if (pos < len && buf[pos] == kEsc) {
      ++pos;
      pos += ParseEscape(buf + pos, len - pos);
    }
  }
}

bool SendFile(const std::string& name) {
  FlushGathered();
  plat::RecordFile file;
  if (plat::OpenRecordFile(file, name, 1, kOpenReadShared) != 0) return false;
  uint32_t size = 0;
  uint8_t rc = plat::RecordCount(file, size);
  if (rc == 0 && size > kMaxFileBytes) {
    plat::CloseRecordFile(file);
    return false;
  }
  std::unique_ptr<uint8_t[]> content;
  if (rc == 0) {
    content = std::make_unique_for_overwrite<uint8_t[]>(size ? size : 1);
    rc = plat::ReadRecords(file, content.get(), size);
  }
  plat::CloseRecordFile(file);
  if (rc != 0) plat::RunError(rc);
  // Files are shown as they are: \x01 stays in.
  auto len = static_cast<uint16_t>(size);
  if (!LocalSession) SendBlock(content.get(), len);
  for (size_t at = 0; at < len; at += kLocalPiece) {
    if (!LocalSession) plat::FossilTransmitNow(FossilPort);
    LocalWrite(content.get() + at, static_cast<uint16_t>(std::min<size_t>(kLocalPiece, len - at)));
  }
  return true;
}
