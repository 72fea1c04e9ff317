#include "platform/terminal/stderr_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/terminal/console.h"
#include "platform/terminal/cp437.h"
#include "platform/line/fossil.h"
#include "platform/dos/same_file.h"

namespace plat {
namespace {

constexpr int kStderr = 2;
constexpr size_t kLineCap = 1024;  // a longer line goes out in pieces

bool enabled = false;
bool paused = false;
std::string pending;  // the line being made, already UTF-8

bool IsCallerLine(int fd) {
  for (uint16_t port = 0; port < 8; ++port) {
    const int line = FossilLineFd(port);
    if (line < 0) continue;
    // "fd:0" sends on standard output when that is another file.
    if (SameFile(line, fd) || (line == 0 && SameFile(1, fd))) return true;
  }
  return false;
}

void WriteAll(const std::string& s) {
  for (size_t at = 0; at < s.size();) {
    const ssize_t n = write(kStderr, s.data() + at, s.size() - at);
    if (n <= 0) return;  // a full or broken log loses the line, never the door
    at += static_cast<size_t>(n);
  }
}

void EndLine() {
  WriteAll(pending + "\n");
  pending.clear();
}

}  // namespace

void StderrTextOpen() {
  enabled = !ConsolePresent() && fcntl(kStderr, F_GETFL) != -1 && !IsCallerLine(kStderr);
  paused = false;
  pending.clear();
}

void StderrTextPause(bool on) { paused = on; }

void StderrText(std::string_view cp437) {
  if (!enabled || paused) return;
  for (char c : cp437) {
    const auto b = static_cast<uint8_t>(c);
    if (b == '\n') {
      EndLine();
    } else if (b >= 0x20) {
      const Utf8Glyph& g = Cp437Glyph(b);
      pending.append(g.bytes, g.length);
      if (pending.size() >= kLineCap) EndLine();
    }
  }
  // A message written without its line end (the control file's "FOUND") still ends
  // its line: the next message starts on a line of its own.
  if (!pending.empty()) EndLine();
}

}  // namespace plat
