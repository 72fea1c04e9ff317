// What the waiting primitives need from the FOSSIL driver beyond its int 14h functions.
#pragma once

namespace plat {

// Every wait begins here: the transmit buffer goes to the line (as much as it takes), and
// the driver looks at the line afresh when next asked.
void FossilBeforeWait();
// Events to poll for on FossilPollFd(): the other side closing, input while the driver
// holds none, and room to write while the transmit buffer holds what the line refused
// (so a sender wakes when it can go on, whatever input is buffered).
short FossilPollEvents();
// What poll saw on FossilPollFd(): a hang-up is remembered; no hang-up and no input is a
// fresh look at the line.
void FossilNotePollResult(short revents);
// Output the door has written is still on its way to the caller (nothing wakes a poll when
// that queue empties).
bool FossilOutputQueued();

}  // namespace plat
