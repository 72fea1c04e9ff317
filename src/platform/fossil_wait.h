// What the waiting primitives need from the FOSSIL driver beyond its int 14h functions.
#pragma once

namespace plat {

// The driver holds input the door has not taken yet: a wait must not sleep then.
bool FossilHoldsInput();
// Events to poll for on FossilPollFd(): input and the other side closing, plus room to
// write while the door's last block did not fit (so a sender wakes when it can go on).
short FossilPollEvents();
// What poll saw on FossilPollFd(): a hang-up is remembered, and room to write ends the
// sender's wait for it.
void FossilNotePollResult(short revents);
// Output the door has written is still on its way to the caller (nothing wakes a poll when
// that queue empties).
bool FossilOutputQueued();

}  // namespace plat
