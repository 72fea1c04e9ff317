// The swap module. The region runs from the arena's base (SwapStart) to the heap's top at
// the prepare. Only the heap moves on this platform: the program's code, data and stack
// stay, so the module's state needs no resident copies. What lives on the heap (the
// program's name, the swap file's name) is copied into fixed buffers before it goes.
#include "sysop/swap.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/arena.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/ems.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/program_exec.h"
#include "services/session_log.h"
#include "util/files.h"

int32_t SwapBytes = 0;
bool SwapInEms = false;
uint16_t EmsHandle = 0;
uint16_t EmsFrameSegment = 0;
bool SwapInFile = false;
plat::RecordFile SwapFile;
std::string SwapFileName;

namespace {

constexpr uint32_t kFilePiece = 32768;
constexpr uint8_t kExitGrow = 255;
constexpr uint8_t kExitFile = 254;
constexpr uint8_t kExitEms = 253;
constexpr size_t kFileNameCapacity = 80;

plat::ExitHandler savedExitProc = nullptr;

// The resident area: what the module needs while the heap is away.
struct Resident {
  char emsDevice[9] = "EMMXXXX0";
  bool inEms = false;     // where the region went
  char swapHost[4096]{};  // the swap file's host path, for the way out of a fatal end
  plat::ExecBlock exec{};
};
Resident resident;

uint8_t* SwapStart() { return plat::ArenaBase(); }

// The swap file goes before a fatal end: the region cannot come back, the file is no use.
[[noreturn]] void FatalEnd(uint8_t code) {
  if (SwapInFile) plat::RemoveHostFileNow(resident.swapHost);
  plat::TerminateNow(code);
}

bool SaveToFile() {
  if (plat::SeekRecord(SwapFile, 0) != 0) return false;
  const uint8_t* source = SwapStart();
  for (uint32_t count = static_cast<uint32_t>(SwapBytes); count > 0;) {
    uint32_t n = std::min(count, kFilePiece);
    count -= n;
    if (plat::WriteRecords(SwapFile, source, n) != 0) return false;
    source += kFilePiece;
  }
  resident.inEms = false;
  plat::FlushFile(SwapFile);  // committed before the program runs
  return true;
}

bool SaveToEms() {
  plat::Ems47SavePageMap(EmsHandle);
  uint8_t* frame = plat::EmsFramePointer(EmsFrameSegment);
  const uint8_t* source = SwapStart();
  uint16_t logical = 0;
  for (uint32_t count = static_cast<uint32_t>(SwapBytes); count > 0; ++logical) {
    if (frame == nullptr || plat::Ems44Map(EmsHandle, logical, 0) != plat::kEmsOk) {
      plat::Ems48RestorePageMap(EmsHandle);
      return false;
    }
    uint32_t n = std::min(count, plat::kEmsPageBytes);
    count -= n;
    std::memcpy(frame, source, n);
    source += plat::kEmsPageBytes;
  }
  plat::Ems48RestorePageMap(EmsHandle);
  resident.inEms = true;
  return true;
}

void RestoreFromFile() {
  if (plat::SeekRecord(SwapFile, 0) != 0) FatalEnd(kExitFile);
  uint8_t* dest = SwapStart();
  for (uint32_t count = static_cast<uint32_t>(SwapBytes); count > 0;) {
    uint32_t n = std::min(count, kFilePiece);
    count -= n;
    if (plat::ReadRecords(SwapFile, dest, n) != 0) FatalEnd(kExitFile);
    dest += kFilePiece;
  }
}

void RestoreFromEms() {
  plat::Ems47SavePageMap(EmsHandle);
  uint8_t* frame = plat::EmsFramePointer(EmsFrameSegment);
  uint8_t* dest = SwapStart();
  uint16_t logical = 0;
  for (uint32_t count = static_cast<uint32_t>(SwapBytes); count > 0; ++logical) {
    if (frame == nullptr || plat::Ems44Map(EmsHandle, logical, 0) != plat::kEmsOk)
      FatalEnd(kExitEms);
    uint32_t n = std::min(count, plat::kEmsPageBytes);
    count -= n;
    std::memcpy(dest, frame, n);
    dest += plat::kEmsPageBytes;
  }
  plat::Ems48RestorePageMap(EmsHandle);
}

}  // namespace

void SwapInstall() {
  savedExitProc = plat::ExitProc;
  plat::ExitProc = SwapExitHandler;
}

void SwapExitHandler() {
  plat::ExitProc = savedExitProc;
  SwapRelease();
}

bool SwapPrepare(const uint8_t* lastToSave, std::string_view fileName) {
  if (SwapInEms || SwapInFile) return false;
  int64_t bytes = static_cast<int64_t>(reinterpret_cast<uintptr_t>(lastToSave)) -
                  static_cast<int64_t>(reinterpret_cast<uintptr_t>(SwapStart()));
  if (bytes <= 0 || bytes > INT32_MAX) return false;
  SwapBytes = static_cast<int32_t>(bytes);

  if (plat::EmsDeviceOpens(resident.emsDevice)) {
    uint32_t pages = (static_cast<uint32_t>(SwapBytes) + plat::kEmsPageBytes - 1) / plat::kEmsPageBytes;
    uint16_t handle = 0;
    if (pages <= 0xFFFF && plat::Ems43Allocate(static_cast<uint16_t>(pages), handle) == plat::kEmsOk) {
      SwapInEms = true;
      EmsHandle = handle;
      uint16_t segment = 0;
      EmsFrameSegment = plat::Ems41PageFrame(segment) == plat::kEmsOk ? segment : 0;
      if (EmsFrameSegment != 0) return true;
      // No usable page frame: the pages go back and the file is tried.
      plat::Ems45Free(EmsHandle);
      SwapInEms = false;
    }
  }

  if (fileName.empty()) return false;
  SwapFileName = fileName.substr(0, kFileNameCapacity);
  // The free space of the file system the file goes to (the name's drive, or the current
  // one, may hold others mounted below its root), formed in 64 bits: large drives report
  // what they have.
  int64_t free = plat::DiskFree(SwapFileName);
  if (free <= SwapBytes) return false;
  std::string host = plat::HostPath(SwapFileName);
  if (host.empty() || host.size() >= sizeof resident.swapHost) return false;
  // A file already there (a stale one of a door ended during its shell, or anything else)
  // is not ours: it is neither opened nor deleted, and the shell is refused; the log says
  // why, so the sysop can see to it.
  if (plat::CreateNewRecordFile(SwapFile, SwapFileName, 1) != 0) {
    if (FileExists(SwapFileName) && SessionLogOpen()) LogLine(SwapFileName + " exists");
    return false;
  }
  // The region's room is taken now: a disk that fills meanwhile (or reported more than it
  // has) refuses the shell here, rather than failing the save with nothing said.
  if (plat::ReserveSpace(SwapFile, static_cast<uint64_t>(SwapBytes)) != 0) {
    plat::CloseRecordFile(SwapFile);
    plat::RemoveHostFileNow(host.c_str());
    return false;
  }
  std::memcpy(resident.swapHost, host.c_str(), host.size() + 1);
  SwapInFile = true;
  return true;
}

bool SwapOut() {
  if (SwapInEms) {
    if (!SaveToEms()) return false;
  } else if (SwapInFile) {
    if (!SaveToFile()) return false;
  } else {
    return false;
  }
  return plat::ArenaGiveBack(static_cast<size_t>(SwapBytes));
}

void SwapIn() {
  if (!plat::ArenaTakeBack(static_cast<size_t>(SwapBytes))) FatalEnd(kExitGrow);
  if (resident.inEms)
    RestoreFromEms();
  else
    RestoreFromFile();
}

uint16_t ExecWithSwap(std::string_view path, std::string_view cmdLine) {
  plat::PrepareExec(resident.exec, path, cmdLine);
  if (!SwapOut()) return kExecNotStarted;
  uint16_t result = plat::RunPrepared(resident.exec);
  SwapIn();
  return result;
}

void SwapRelease() {
  if (SwapInEms) {
    plat::Ems45Free(EmsHandle);
    SwapInEms = false;
  } else if (SwapInFile) {
    plat::CloseRecordFile(SwapFile);
    plat::RemoveHostFileNow(resident.swapHost);
    resident.swapHost[0] = '\0';
    SwapInFile = false;
  }
}
