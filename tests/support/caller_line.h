// A caller on a real line for in-process tests: the test holds one end, the door's end goes
// behind COM<n> (FOSSIL_COM<n>=fd:N) or is handed to the driver by the test. Every read is
// bounded by real time.
#pragma once
#include <string>
#include <string_view>
#include <functional>
#include <thread>

namespace testing_support {

enum class LineKind { SocketPair, Tcp, PtySlave };
const char* Name(LineKind kind);

// A connected loopback TCP pair: [0] accepted (the door's, TCP_NODELAY), [1] the client's.
bool TcpPair(int fds[2]);

// "fd:N", with ",telnet" when asked.
std::string Setting(int fd, bool telnet = false);

class CallerLine {
 public:
  CallerLine() = default;
  ~CallerLine() { Close(); }
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  // Connects a line of the kind; the test names the door's end to the driver itself.
  bool Open(LineKind kind);
  // A socketpair whose door end is put behind COM<comPort>; a failure fails the test.
  void Open(int comPort = 1);

  void Send(std::string_view bytes) const;
  // What the caller receives until done(received) holds, the door's side closes, or
  // timeoutMs pass.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs = 5000);
  std::string ReadBytes(size_t count, int timeoutMs = 5000);
  // Everything until the door's side goes away.
  std::string ReadToEnd(int timeoutMs = 5000);
  // What has arrived, waiting at most waitMs for more after each read.
  std::string Drain(int waitMs = 50);
  bool closedByDoor() const { return closedByDoor_; }

  // The caller hangs up (the door's end stays open).
  void Hangup();
  // Both ends closed, the COM variable removed.
  void Close();

  int door = -1;
  int caller = -1;
  std::string slavePath;  // for a pty

 private:
  void LetTheDriverSend() const;
  // One read of what arrives within waitMs, appended to got; false when nothing came or
  // the door's side closed.
  bool ReadSome(std::string& got, int waitMs);

  bool closedByDoor_ = false;
  std::thread::id doorThread_ = std::this_thread::get_id();
  std::string env_;
};

}  // namespace testing_support
