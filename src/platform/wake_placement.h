// Placement of the code and state that an idle door's every wake runs and reads.
#pragma once

// On a virtual machine a page first touched after a second of sleep costs about as much as
// the wake's own work, so what a wake needs is kept on as few pages as it fits.
//
// The variables, whichever module owns them, share one section, which the link puts on a
// page of its own (wake.ld; the link fails if they outgrow it).
#define WAKE_DATA [[gnu::section(".wake_data")]]
// The functions share one stretch of the program's code, from the start of a page
// (wake.ld; a link without it still gathers ".text.hot" sections ahead of the rest).
#define WAKE_CODE [[gnu::section(".text.hot.wake")]]
