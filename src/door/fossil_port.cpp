// The caller's port: every call goes to the FOSSIL driver (int 14h) with DX = FossilPort.
#include "door/fossil_port.h"

#include <string>

#include "door/watch.h"
#include "platform/dos/exit_chain.h"
#include "platform/line/fossil.h"
#include "startup/session.h"
#include "util/local_write.h"
#include "util/strings.h"

uint16_t FossilPort = 0;
bool FossilActive = false;

namespace {

// Revision and highest function a driver must offer to be used.
constexpr uint8_t kMinRevision = 5;
constexpr uint8_t kMinTopFunction = 0x1B;

// Function 03h. Without an accepted driver the PC BIOS serial service answers it.
uint16_t PortStatus() {
  return FossilActive ? plat::Fossil03Status(FossilPort) : plat::BiosSerialStatus(FossilPort);
}

}  // namespace

void FossilInit(uint8_t port) {
  if (port == 0) return;
  FossilPort = static_cast<uint16_t>(port - 1);
  plat::FossilInitResult r = plat::Fossil04Init(FossilPort);
  FossilActive = r.ax == plat::kFossilSignature;
  if (FossilActive && (r.bh < kMinRevision || r.bl < kMinTopFunction)) {
    // Too old for the block write the output path relies on: let it go again.
    plat::Fossil05Deinit(FossilPort);
    FossilActive = false;
  }
}

void FossilDeinit() {
  if (!FossilActive) return;
  plat::Fossil05Deinit(FossilPort);
  FossilActive = false;
}

uint8_t FossilReceive() { return plat::Fossil02Receive(FossilPort); }

int FossilPeek() {
  const uint16_t next = plat::Fossil0CPeek(FossilPort);
  return next == 0xFFFF ? -1 : next;
}

bool CarrierDetected() { return (PortStatus() & plat::kStatusCarrier) != 0; }

bool FossilInputEmpty() { return (PortStatus() & plat::kStatusDataReady) == 0; }

bool FossilOutputEmpty() { return (PortStatus() & plat::kStatusTransmitEmpty) != 0; }

void FossilPurgeInput() { plat::Fossil0APurgeInput(FossilPort); }

// RTS/CTS on, XON/XOFF off in both directions.
void FossilSetFlow() { plat::Fossil0FFlow(FossilPort, 0x02); }

// Lowering DTR makes the modem hang up.
void FossilDropDtr() { plat::Fossil06Dtr(FossilPort, false); }

void FossilWriteBlock(const uint8_t* buf, uint16_t count, uint16_t& written) {
  written = plat::Fossil19WriteBlock(FossilPort, buf, count);
}

// Decides whether a caller is attached. The lines go to the sysop's screen only.
void OpenPort() {
  using namespace ExitInfo;
  LocalSession = true;
  if (LocalMode) {
    SessionRecord.Set(ComPort, uint8_t{0});
  } else {
    FossilInit(SessionRecord.Get(ComPort));
    if (FossilActive) {
      LocalSession = false;
      FossilSetFlow();
      if (CarrierDetected()) {
        LocalWriteLine("\xFE Got Carrier [PORT:" + IntToStr(SessionRecord.Get(ComPort)) + "]");
      } else {
        LocalWriteLine("\xFE No Carrier");
        LocalWriteLine("\xFE local mode...");
        LocalSession = true;
        SessionRecord.Set(ComPort, uint8_t{0});
      }
    } else {
      LocalWriteLine("\xFE Fossil not initalized");
    }
    // The BBS says a caller is online but none is there: he left before the door started.
    if (SessionRecord.Get(BaudRate) > 0 && !CarrierDetected()) {
      LocalWriteLine("\xFE Carrier Lost");
      plat::Halt(0);
    }
  }
  FlushInput();
}

void WaitOutputDrained() {
  ClockTick();
  for (;;) {
    if (FossilOutputEmpty()) return;
    if (!CarrierDetected()) return;
    if (ClockTick()) return;
    GiveSlice();
  }
}
