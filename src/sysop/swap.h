// The DOS shell's swap: the door's swappable state (its heap, the arena above the resident
// part) copied out to expanded memory or to a swap file while a program runs, its memory
// given back to the system meanwhile, and copied in again afterwards.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos_file.h"

extern int32_t SwapBytes;  // size of the swap region
extern bool SwapInEms;     // EMS pages are reserved
extern uint16_t EmsHandle;
extern uint16_t EmsFrameSegment;
extern bool SwapInFile;  // the swap file exists and is open
extern plat::RecordFile SwapFile;
extern std::string SwapFileName;  // at most 80 characters

// Chains SwapExitHandler into the exit chain (once, at start-up).
void SwapInstall();
// Puts the saved exit procedure back and releases the swap space.
void SwapExitHandler();
// Measures the region up to lastToSave and reserves EMS pages or creates the swap file
// (fileName; "" allows EMS only). True when swap space is ready.
bool SwapPrepare(const uint8_t* lastToSave, std::string_view fileName);
// Swaps the region out, runs path with cmdLine, swaps it back in. kExecNotStarted when the
// program was not started (no swap space, a failed save or a failed shrink), else 0 or the
// DOS error.
inline constexpr uint16_t kExecNotStarted = 1;
uint16_t ExecWithSwap(std::string_view path, std::string_view cmdLine);
// Frees the EMS handle or closes and deletes the swap file.
void SwapRelease();

// The two halves of ExecWithSwap. SwapOut copies the region out and gives its pages back;
// false when nothing was given back. SwapIn takes them back and copies the region in, or
// ends the program at once: 255 when the pages cannot be had, 254 when the swap file
// fails, 253 when EMS does.
bool SwapOut();
void SwapIn();
