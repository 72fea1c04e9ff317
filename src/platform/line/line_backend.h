// The transport under the FOSSIL driver: one backend per kind of line (a descriptor, a
// serial device, telnet over either). Nothing here ever waits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace plat {

class LineBackend {
 public:
  virtual ~LineBackend() = default;

  // The descriptor input arrives on (polled while the door waits).
  virtual int InputFd() const = 0;
  // Readiness to poll for on InputFd besides POLLIN (POLLRDHUP on sockets).
  virtual short ExtraPollEvents() const { return 0; }

  // Takes up to n bytes of input for the door: the count, 0 when nothing waits, -1 when
  // the line is gone (end of file, EIO, a reset).
  virtual long Read(uint8_t* buf, size_t n) = 0;
  // Hands up to n of the door's bytes to the line: the count taken (0 when full), -1 when
  // the line is gone (EPIPE, EIO, a reset).
  virtual long Write(const uint8_t* buf, size_t n) = 0;

  // Carrier as the transport tells it without reading: DCD on a line with modem lines,
  // "the other side has not closed" elsewhere.
  virtual bool Carrier() = 0;
  // Carrier is all a poll on InputFd tells (no modem lines): a poll that saw no hang-up
  // saw the carrier still there.
  virtual bool CarrierInPoll() const { return false; }
  // The kernel's output queue is empty and the backend holds nothing of its own.
  virtual bool OutputDrained() = 0;
  // Drops what the kernel holds for reading where a flush exists (ttys); the driver then
  // reads and discards whatever is left.
  virtual void FlushKernelInput() = 0;
  // DTR low (a tty), shutdown both ways (a socket), nothing elsewhere.
  virtual void HangUp() = 0;
  virtual void RaiseDtr() = 0;
  // RTS/CTS on or off; only a tty with modem lines has it.
  virtual void SetHardwareFlow(bool on) = 0;
  // Hands anything the backend holds (telnet answers, a split IAC IAC) to the kernel if
  // it fits; false when something is still held or the line is gone.
  virtual bool FlushHeld() { return true; }
  // Reading may write to the line by itself (telnet answers negotiation).
  virtual bool AnswersInput() const { return false; }
  // InputFd, ExtraPollEvents and CarrierInPoll answer the same for the backend's life, and
  // it holds nothing of its own (FlushHeld is true): the driver asks them once.
  virtual bool AnswersFixed() const { return false; }
};

// A descriptor the BBS left open: socket, tty, pty or pipe. For fd 0 the output goes to
// fd 1 when that is another open file (a pipe pair). Null when the descriptor is invalid.
std::unique_ptr<LineBackend> OpenDescriptorLine(int fd);
// A serial device opened raw by path. Null when it cannot be opened.
std::unique_ptr<LineBackend> OpenSerialLine(const char* path);
// Telnet over another backend; sends the character-mode offer at once.
std::unique_ptr<LineBackend> OpenTelnetLine(std::unique_ptr<LineBackend> inner);
// UTF-8 to the caller's terminal over another backend (utf8_line.h).
std::unique_ptr<LineBackend> OpenUtf8Line(std::unique_ptr<LineBackend> inner);

// FOSSIL_COM<n>: "fd:N" or a device path, then ",telnet" and ",utf8" in any order. Null
// when the value names no usable line or an unknown option.
std::unique_ptr<LineBackend> OpenLineFromSetting(std::string_view setting);
// The descriptor an "fd:N" value names, -1 for anything else.
int DescriptorFromSetting(std::string_view setting);

}  // namespace plat
