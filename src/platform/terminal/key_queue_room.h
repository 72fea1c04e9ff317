// How many more keys the BIOS key queue takes. The console reads no more bytes from the
// terminal than that (a byte makes at most one key), so type-ahead waits in the kernel's
// terminal buffer instead of overflowing the queue.
#pragma once
#include <cstddef>

namespace plat {

size_t KbdRoom();

}  // namespace plat
