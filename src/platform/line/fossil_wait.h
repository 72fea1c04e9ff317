// What the waiting primitives need from the FOSSIL driver beyond its int 14h functions.
#pragma once

namespace plat {

// Every wait begins here: the transmit buffer goes to the line (as much as it takes), and
// the driver looks at the line afresh when next asked. True when the buffer was full and
// now has room: a block that did not fit is waiting for just that, so the wait ends at once.
bool FossilBeforeWait();
// Events to poll for on FossilPollFd(): the other side closing, input while the driver
// holds none, and room to write while the transmit buffer holds what the line refused
// (so a sender wakes when it can go on, whatever input is buffered).
short FossilPollEvents();
// What poll saw on FossilPollFd(), polled for `events`: a hang-up is remembered. When
// `fresh` (the poll's answer is as of now) no hang-up is a look at the carrier where the
// poll tells it, and no input where it was polled for is a look at the input.
void FossilNotePollResult(short events, short revents, bool fresh);
// Output the door has written is still on its way to the caller (nothing wakes a poll when
// that queue empties).
bool FossilOutputQueued();

}  // namespace plat
