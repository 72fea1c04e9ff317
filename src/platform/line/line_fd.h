// A line on descriptors: socket, tty with modem lines, pty, pipe. Ttys are put in raw mode
// and every descriptor that is not a socket in non-blocking mode; both are undone on
// release, so the BBS gets its descriptors back as it left them.
#pragma once
#include <termios.h>

#include "platform/line/line_backend.h"

namespace plat {

class FdLine final : public LineBackend {
 public:
  enum class Kind { Socket, ModemTty, Pty, Stream };

  // Borrows the descriptors unless owned (then they are closed on release).
  FdLine(int inFd, int outFd, bool owned);
  ~FdLine() override;
  FdLine(const FdLine&) = delete;
  FdLine& operator=(const FdLine&) = delete;

  Kind kind() const { return kind_; }
  // A serial line opened by the driver: carrier is watched (CLOCAL off), and closing the
  // device does not hang up the call (HUPCL off, also in the settings put back).
  void WatchCarrier();

  int InputFd() const override;
  short ExtraPollEvents() const override;
  long Read(uint8_t* buf, size_t n) override;
  long Write(const uint8_t* buf, size_t n) override;
  bool Carrier() override;
  bool CarrierInPoll() const override;
  bool AnswersFixed() const override { return true; }
  bool OutputDrained() override;
  void FlushKernelInput() override;
  void HangUp() override;
  void RaiseDtr() override;
  void SetHardwareFlow(bool on) override;

 private:
  int in_;
  int out_;
  bool owned_;
  Kind kind_ = Kind::Stream;
  bool outIsSocket_ = false;
  int savedInFlags_ = -1;
  int savedOutFlags_ = -1;
  bool termiosSaved_ = false;
  termios savedTermios_{};
};

}  // namespace plat
