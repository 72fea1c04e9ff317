// The caller's line, beside its floors.
//
//   page turn        the real door on a 1000-user sample, a caller on a socketpair pressing
//                    "6": time from the key to the page's record counter (the last thing a
//                    page sends), bytes, line writes and system calls per page (strace
//                    runs). Floor: floor_echo answering a key with one write() of as many
//                    bytes (poll, read, write: 3 calls).
//   cursor key       "2"/"8" inside a page (median) and across a page end (p99); system
//                    calls per key. Floor: floor_echo answering with as many bytes.
//   64000-byte screen SendFile in process to a socketpair and to a pty whose other end a
//                    reader thread empties; time until the reader has every byte. The
//                    door and the reader each run on a processor of their own. Floor:
//                    floor_write, one write() of 64000 bytes to the same kind of line.
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <termios.h>

#include <fstream>
#include <thread>

#include "door/fossil_port.h"
#include "door/output.h"
#include "door/watch.h"
#include "ezycom/config.h"
#include "figure.h"
#include "remote_session.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"

namespace {

constexpr int kPages = 40;
constexpr int kKeys = 100;
constexpr size_t kScreen = 64000;
constexpr int kScreenRuns = 21;
constexpr char kCounter[] = "\x1b[16;67H";

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Reads the node's line until marker has arrived after `from`; false after timeoutMs.
bool WaitAfter(figure::Node& node, const std::string& marker, size_t from, int timeoutMs = 5000) {
  const double end = figure::NowUs() + timeoutMs * 1000.0;
  char buf[65536];
  while (node.received.find(marker, from) == std::string::npos) {
    if (figure::NowUs() > end) return false;
    pollfd p{node.line, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = read(node.line, buf, sizeof buf);
    if (n <= 0) return false;
    node.received.append(buf, static_cast<size_t>(n));
  }
  return true;
}

struct Press {
  double us = 0;
  size_t bytes = 0;
};

// Sends keys and waits for the counter the answer ends with.
Press Key(figure::Node& node, const std::string& keys) {
  const size_t mark = node.received.size();
  const double t0 = figure::NowUs();
  if (write(node.line, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()) ||
      !WaitAfter(node, kCounter, mark)) {
    std::fprintf(stderr, "line_figure: no answer to a key\n");
    std::exit(1);
  }
  return {figure::NowUs() - t0, node.received.size() - mark};
}

void Leave(figure::Node& node) {
  if (write(node.line, "\x1b", 1) == 1) WaitAfter(node, "\x1b[0m\x1b[2J", node.received.size(), 5000);
}

// "2"/"8" within the first page, then back and forth across the end of the first page.
struct KeyRun {
  std::vector<double> inPage, crossing;
  size_t inPageBytes = 0, crossingBytes = 0;
};

KeyRun CursorKeys(figure::Node& node, int keys) {
  KeyRun run;
  for (int i = 0; i < keys; ++i) {
    const Press p = Key(node, (i / 5) % 2 == 0 ? "2" : "8");
    run.inPage.push_back(p.us);
    run.inPageBytes += p.bytes;
  }
  for (int i = 0; i < 14; ++i) Key(node, "2");  // the last row of the first page
  for (int i = 0; i < keys; ++i) {
    const Press p = Key(node, i % 2 == 0 ? "2" : "8");
    run.crossing.push_back(p.us);
    run.crossingBytes += p.bytes;
  }
  return run;
}

// The floor_echo program answering each key with `bytes` bytes: the times of `keys` keys.
std::vector<double> EchoFloor(size_t bytes, int keys, int cpu) {
  figure::Node echo;
  if (!echo.Start(FLOOR_DIR "/floor_echo", {}, "", {std::to_string(bytes)}, cpu) || !echo.WaitFor("up", 5000))
    std::exit(1);
  std::vector<double> times;
  for (int i = 0; i < keys; ++i) times.push_back(Key(echo, "2").us);
  return times;
}

// A program under strace: its system calls and its writes to the line, counted from the
// trace once it has ended.
struct Traced {
  long calls = 0, lineWrites = 0;
};

Traced TraceDoor(const std::string& dir, const std::vector<std::string>& keys) {
  const std::string trace = dir + "/trace.txt";
  figure::Node node;
  if (!node.Start("strace", figure::DoorEnv(dir), dir, {"-f", "-qq", "-o", trace, VURIRUD_BINARY}) ||
      !node.WaitFor(figure::kFirstPage, 20000)) {
    std::fprintf(stderr, "line_figure: the traced door did not come up (is strace installed?)\n");
    std::exit(1);
  }
  for (const std::string& k : keys) Key(node, k);
  Leave(node);
  // Read on until the door has gone, so its last writes are not held up.
  while (WaitAfter(node, "\x01never", 0, 2000)) {
  }
  node.End();
  Traced t;
  std::ifstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("+++") != std::string::npos || line.find("---") != std::string::npos) continue;
    if (line.find("resumed>") != std::string::npos) continue;
    ++t.calls;
    // "<pid> <call>(...": strace pads a short pid with blanks.
    const size_t call = line.find_first_not_of(' ', line.find_first_not_of("0123456789"));
    if (call == std::string::npos) continue;
    const std::string rest = line.substr(call);
    for (const char* w : {"write(3,", "sendto(3,", "writev(3,", "sendmsg(3,"})
      if (rest.rfind(w, 0) == 0) ++t.lineWrites;
  }
  if (!std::getenv("LINE_FIGURE_KEEP_TRACE")) unlink(trace.c_str());
  return t;
}

// --- The 64000-byte screen, in process ---

// The caller's side reads on a processor of its own, as floor_write's reader does.
struct Reader {
  int fd;
  size_t want;
  int cpu;
  double doneUs = 0;
};

void* ReadAll(void* arg) {
  auto* r = static_cast<Reader*>(arg);
  figure::PinTo(0, r->cpu);
  static char buf[65536];
  size_t got = 0;
  while (got < r->want) {
    const ssize_t n = read(r->fd, buf, sizeof buf);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  r->doneUs = figure::NowUs();
  return nullptr;
}

double SendFileUs(bool pty, const std::string& file, int doorCpu, int callerCpu) {
  std::vector<double> times;
  cpu_set_t was;
  sched_getaffinity(0, sizeof was, &was);
  figure::PinTo(0, doorCpu);
  for (int run = 0; run < kScreenRuns; ++run) {
    int door = -1, caller = -1;
    if (pty) {
      caller = posix_openpt(O_RDWR | O_NOCTTY);
      if (caller < 0 || grantpt(caller) != 0 || unlockpt(caller) != 0) std::exit(1);
      door = open(ptsname(caller), O_RDWR | O_NOCTTY);
    } else {
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(1);
      door = fds[0];
      caller = fds[1];
    }
    if (!StartRemoteSession(door)) std::exit(1);
    Reader r{caller, kScreen, callerCpu};
    pthread_t thread;
    pthread_create(&thread, nullptr, ReadAll, &r);
    usleep(1000);
    const double t0 = figure::NowUs();
    SendFile(file);
    // The door goes back to waiting; its waits hand on what the line has not taken yet.
    while (!FossilOutputEmpty() && CarrierDetected()) GiveSlice();
    pthread_join(thread, nullptr);
    times.push_back(r.doneUs - t0);
    FossilDeinit();
    close(door);
    close(caller);
  }
  sched_setaffinity(0, sizeof was, &was);
  return figure::Median(times);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  const std::string dir = figure::MakeSample(1000);
  if (dir.empty()) return 1;

  // Page turns and cursor keys, timed without a tracer.
  figure::Node door;
  // The door (and each floor in its place) runs on one processor, the caller's side on
  // another, as with a caller on the far end of a line: a caller woken on the door's
  // processor would wait for whatever the door does after sending.
  const auto [doorCpu, callerCpu] = figure::TwoCpus();
  figure::PinTo(0, callerCpu);
  if (!door.Start(VURIRUD_BINARY, figure::DoorEnv(dir), dir, {}, doorCpu) || !door.WaitFor(figure::kFirstPage, 10000))
    return 1;
  std::vector<double> pages;
  size_t pageBytes = 0;
  for (int i = 0; i < kPages; ++i) {
    const Press p = Key(door, "6");
    pages.push_back(p.us);
    pageBytes += p.bytes;
  }
  Key(door, "\x1b[H");
  const KeyRun keys = CursorKeys(door, kKeys);

  Leave(door);
  door.End();

  // System calls and line writes per page and per key: traced runs less a run without keys.
  const Traced none = TraceDoor(dir, {});
  const Traced turned = TraceDoor(dir, std::vector<std::string>(kPages, "6"));
  std::vector<std::string> moves;
  for (int i = 0; i < kKeys; ++i) moves.push_back((i / 5) % 2 == 0 ? "2" : "8");
  const Traced moved = TraceDoor(dir, moves);

  // Floors of the key answers.
  const double bytesPerPage = static_cast<double>(pageBytes) / kPages;
  const double bytesPerKey = static_cast<double>(keys.inPageBytes) / kKeys;
  const double bytesPerCrossing = static_cast<double>(keys.crossingBytes) / kKeys;
  const std::vector<double> echoPage = EchoFloor(static_cast<size_t>(bytesPerPage), kPages, doorCpu);
  const std::vector<double> echoKey = EchoFloor(static_cast<size_t>(bytesPerKey), kKeys, doorCpu);
  const std::vector<double> echoCrossing = EchoFloor(static_cast<size_t>(bytesPerCrossing), kKeys, doorCpu);

  // The 64000-byte screen.
  const std::string screen = dir + "/SCREEN64.ANS";
  {
    std::string bytes;
    for (size_t i = 0; bytes.size() < kScreen; ++i)
      bytes += i % 9 == 0 ? std::string("\x1b[1;3") + char('1' + i % 7) + "m" : std::string(1, char(0xB0 + i % 4));
    bytes.resize(kScreen);
    std::ofstream(screen, std::ios::binary) << bytes;
  }
  const double socketScreen = SendFileUs(false, screen, doorCpu, callerCpu);
  const double ptyScreen = SendFileUs(true, screen, doorCpu, callerCpu);
  const double socketFloor = figure::CommandNumber(FLOOR_DIR "/floor_write socket 64000 21");
  const double ptyFloor = figure::CommandNumber(FLOOR_DIR "/floor_write pty 64000 21");

  char what[128];
  std::snprintf(what, sizeof what, "list page turn to a socket caller (%.0f bytes)", bytesPerPage);
  figure::Row(what, figure::Median(pages), figure::Median(echoPage), "us", "<= 3x one write() of the bytes");
  const double pageWrites = static_cast<double>(turned.lineWrites - none.lineWrites) / kPages;
  const double pageCalls = static_cast<double>(turned.calls - none.calls) / kPages;
  std::printf("| line writes per page turn | %.2f | 1 | %.2fx | <= 3 |\n", pageWrites, pageWrites);
  std::printf("| system calls per page turn | %.1f | 3 | %.2fx | |\n", pageCalls, pageCalls / 3);
  figure::Row("cursor key -> reply, median inside a page", figure::Median(keys.inPage), figure::Median(echoKey),
              "us", "<= 2x the echo floor");
  figure::Row("cursor key -> reply, median across a page end", figure::Median(keys.crossing),
              figure::Median(echoCrossing), "us", "");
  figure::Row("cursor key -> reply, p99 across a page end", Percentile(keys.crossing, 0.99),
              Percentile(echoCrossing, 0.99), "us", "<= 10x the echo floor");
  const double keyCalls = static_cast<double>(moved.calls - none.calls) / kKeys;
  std::printf("| system calls per cursor key | %.1f | 3 | %.2fx | <= 15 |\n", keyCalls, keyCalls / 3);
  figure::Row("64000-byte screen to a socket caller", socketScreen, socketFloor, "us", "<= 10x a raw write()");
  figure::Row("64000-byte screen to a pty caller", ptyScreen, ptyFloor, "us", "<= 1.5x a raw write()");
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
