// Placement of the state that an idle door's every wake reads.
#pragma once

// The variables, whichever module owns them, share one section: a wake then touches one
// page of data for them instead of a page in each module's data. On a virtual machine a
// page first touched after a second of sleep costs about as much as the wake's own work.
#define WAKE_DATA [[gnu::section(".wake_data")]]
