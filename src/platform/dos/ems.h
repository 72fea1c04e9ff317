// The expanded memory manager (int 67h), emulated in process: EMS_KB of 16 KB pages held in
// one memfd, and a page frame of four physical pages at a fixed place in the address space.
// Mapping a logical page maps that page's memory into the frame, so a copy into the frame
// writes into the page. Every call answers the manager's status byte (AH): 0 is success.
#pragma once
#include <cstdint>
#include <string_view>

namespace plat {

inline constexpr uint32_t kEmsPageBytes = 16384;
inline constexpr uint8_t kEmsPhysicalPages = 4;
inline constexpr uint16_t kEmsFrameSegment = 0xE000;

// Status codes of the manager.
inline constexpr uint8_t kEmsOk = 0x00;
inline constexpr uint8_t kEmsInternalError = 0x80;
inline constexpr uint8_t kEmsBadHandle = 0x83;
inline constexpr uint8_t kEmsNoHandles = 0x85;
inline constexpr uint8_t kEmsMorePagesThanExist = 0x87;
inline constexpr uint8_t kEmsNotEnoughPages = 0x88;
inline constexpr uint8_t kEmsZeroPages = 0x89;
inline constexpr uint8_t kEmsBadLogicalPage = 0x8A;
inline constexpr uint8_t kEmsBadPhysicalPage = 0x8B;
inline constexpr uint8_t kEmsMapAlreadySaved = 0x8D;
inline constexpr uint8_t kEmsNoSavedMap = 0x8E;

// The DOS open of a device name reaches the manager: true when it is installed and the
// name is its device, "EMMXXXX0" (any case).
bool EmsDeviceOpens(std::string_view name);

uint8_t Ems41PageFrame(uint16_t& segment);                                 // 41h
uint8_t Ems43Allocate(uint16_t pages, uint16_t& handle);                   // 43h
uint8_t Ems44Map(uint16_t handle, uint16_t logicalPage, uint8_t physical);  // 44h
uint8_t Ems45Free(uint16_t handle);                                        // 45h
uint8_t Ems47SavePageMap(uint16_t handle);                                 // 47h
uint8_t Ems48RestorePageMap(uint16_t handle);                              // 48h

// The memory at a real-mode segment inside the page frame (offset 0), or nullptr for a
// segment outside it.
uint8_t* EmsFramePointer(uint16_t segment);

// Starts the manager afresh with kb of memory (0: none); pageFrame false makes 41h fail, as
// a manager without a usable frame does. Without a call the first use reads EMS_KB.
void EmsInit(uint32_t kb, bool pageFrame = true);
// Pages not allocated, for tests and the status of the pool.
uint16_t EmsFreePages();

}  // namespace plat
