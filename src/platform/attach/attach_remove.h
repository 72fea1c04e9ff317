// The attach socket's last-resort removal, for the fatal-signal and immediate-exit paths.
#pragma once

namespace plat {

// Async-signal-safe: removes the node's socket (only if it is still this door's) and
// nothing else. AttachClose is the ordinary way.
void AttachEmergencyRemove();

}  // namespace plat
