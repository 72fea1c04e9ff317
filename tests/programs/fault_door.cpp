// A door that faults on request: the real start-up and shut-down around a key loop where
// each key provokes one machine fault, so tests see how the door ends on each. Never part
// of the shipped program.
//
//   z  integer division by zero    s  stack overflow (endless recursion)
//   n  write through a null pointer    b  bus error (a mapped page past the file's end)
//   i  illegal instruction    h  a heap request of 256 MB (beyond a tight address-space limit)
//   Escape  the normal end
//
// With FAULT_DOOR_AGAIN set, an exit handler ahead of the error handler faults once more,
// so the end of the first fault itself faults.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "door/output.h"
#include "door/watch.h"
#include "platform/dos/environment.h"
#include "platform/dos/exit_chain.h"
#include "platform/wait.h"
#include "startup/main_line.h"
#include "startup/session_close.h"

namespace {

volatile int seven = 7;
volatile int zero = 0;
int* volatile nowhere = nullptr;
volatile int depth = 0;
char* volatile kept = nullptr;
volatile size_t heapRequest = size_t{256} << 20;

__attribute__((noinline)) int Recurse(int n) {
  volatile char frame[512];
  frame[0] = static_cast<char>(n);
  depth = n;
  if (n < 0) return frame[0];  // never: depth only grows
  return Recurse(n + 1) + frame[0];
}

void BusError() {
  const int fd = memfd_create("empty", 0);  // zero bytes long
  auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  page[0] = 1;
}

void Fault(char key) {
  switch (key) {
    case 'z':
      depth = seven / zero;
      break;
    case 's':
      Recurse(1);
      break;
    case 'n':
      *nowhere = 1;
      break;
    case 'b':
      BusError();
      break;
    case 'i':
      __builtin_trap();
    case 'h':
      kept = new char[heapRequest];
      kept[0] = 1;
      break;
  }
}

plat::ExitHandler savedHandler = nullptr;

void FaultAgainHandler() {
  plat::ExitProc = savedHandler;
  *nowhere = 2;
}

void FaultLine() {
  RunTimeSetup();
  StartUp();
  if (std::getenv("FAULT_DOOR_AGAIN") != nullptr) {
    savedHandler = plat::ExitProc;
    plat::ExitProc = FaultAgainHandler;
  }
  SendText("FAULT DOOR READY\r\n");
  for (;;) {
    char ch = WaitKey();
    if (ch == 27) break;
    Fault(ch);
  }
  CloseSession();
}

}  // namespace

int main(int argc, char** argv) {
  plat::InstallSignalHandlers();
  plat::SetCommandLine(argc, argv);
  return plat::RunProgram(FaultLine);
}
