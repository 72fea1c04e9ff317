// The caller's port: thin wrappers over the FOSSIL driver and the start-up step that
// decides whether the session is remote or local.
#pragma once
#include <cstdint>

extern uint16_t FossilPort;  // 0-based
extern bool FossilActive;

void FossilInit(uint8_t port);
void FossilDeinit();
uint8_t FossilReceive();
// The caller's next byte without taking it; -1 when none waits.
int FossilPeek();
bool CarrierDetected();
bool FossilInputEmpty();
bool FossilOutputEmpty();
void FossilPurgeInput();
void FossilSetFlow();
void FossilDropDtr();
void FossilWriteBlock(const uint8_t* buf, uint16_t count, uint16_t& written);

void OpenPort();
void WaitOutputDrained();
