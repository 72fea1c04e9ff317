// The line/ wing is the caller's line behind the FOSSIL driver: the driver (fossil), the
// line backends (line_backend, line_fd, line_serial, line_setting), the filters that sit
// on a line (line_filter, line_telnet with telnet_codec, utf8_line), and the driver's part
// in the door's one wait (fossil_wait; the wait itself, platform/wait, polls every wing).
//
// The FOSSIL serial driver (int 14h) for the caller's line. A port has a driver only when
// FOSSIL_COM<n> names a backend for COM n (n = port + 1): "fd:N" or a serial device path,
// with ",telnet" and ",utf8" after it. Every other port answers as the PC BIOS does: no
// carrier.
#pragma once
#include <cstdint>
#include <memory>

namespace plat {

class LineBackend;

inline constexpr uint16_t kFossilSignature = 0x1954;

struct FossilInitResult {
  uint16_t ax = 0;  // 1954h when a driver answers
  uint8_t bh = 0;   // revision
  uint8_t bl = 0;   // highest function supported
};

// Status word of function 03h: AH << 8 | AL.
inline constexpr uint16_t kStatusCarrier = 0x0080;        // AL bit 7
inline constexpr uint16_t kStatusDataReady = 0x0100;      // AH bit 0
inline constexpr uint16_t kStatusTransmitEmpty = 0x4000;  // AH bit 6

FossilInitResult Fossil04Init(uint16_t port);  // 04h
// 04h on a line already made: what Fossil04Init does with the line FOSSIL_COM<n> names
// (tests hand it a line of their own). A port that has a line keeps it.
FossilInitResult FossilInitLine(uint16_t port, std::unique_ptr<LineBackend> line);
void Fossil05Deinit(uint16_t port);            // 05h
uint8_t Fossil02Receive(uint16_t port);        // 02h, waits for a byte
uint16_t Fossil03Status(uint16_t port);        // 03h
// 0Ch: the next byte without taking it; FFFFh when none waits.
uint16_t Fossil0CPeek(uint16_t port);
void Fossil06Dtr(uint16_t port, bool raise);   // 06h
void Fossil0APurgeInput(uint16_t port);        // 0Ah
void Fossil0FFlow(uint16_t port, uint8_t al);  // 0Fh, AL = 02h: RTS/CTS
uint16_t Fossil19WriteBlock(uint16_t port, const uint8_t* buf, uint16_t count);  // 19h
// 03h when no driver answers for the port: the BIOS serial status (no carrier here).
uint16_t BiosSerialStatus(uint16_t port);

// What the line takes now of the port's transmit buffer goes to it, without waiting: the
// door calls this while it works on without waiting (a real driver's line drains by
// interrupt meanwhile).
void FossilTransmitNow(uint16_t port);
// The descriptor the caller's line is read from (for waiting), or -1.
int FossilPollFd();
// The descriptor an initialised backend talks on, or -1 (the console must not use it).
int FossilLineFd(uint16_t port);

// SIGHUP / SIGTERM seen: the line reports no carrier from then on.
void FossilSignalHangup();
// Whether SIGHUP/SIGTERM asked for the line to go (a local session ends on it as well).
bool HangupSignalled();

}  // namespace plat
