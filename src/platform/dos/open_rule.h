// Files in a directory that others may write (a sticky 1777 spool, a 0777 or group-writable
// system directory): the kernel's own rules for such directories (fs.protected_symlinks,
// fs.protected_regular), kept by the door itself whatever the system's settings, and for
// every directory that others may write, not only the sticky world-writable ones.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/dos/dos_file.h"

namespace plat {

struct OpenVerdict {
  bool allowed = true;
  // The file to open: where the links that may be followed end. It is opened without
  // following a link, so a link put there after the verdict is not followed either.
  std::string path;
  // path's directory: whether others may write to it, and its owner.
  bool sharedDir = false;
  uid_t dirOwner = 0;
  // Refused: the link that is not followed, or the file that is not taken, and its owner.
  bool refusedLink = false;
  std::string refused;
  uid_t owner = 0;
};

// Whether the door may open host for use here, following its chain of links as far as the
// rule lets it: a link in a directory that others may write is followed only when it is the
// door's user's own or the directory owner's; for FileUse::Own, an existing file there is
// taken only when it is the door's user's or the directory owner's.
OpenVerdict JudgeOpen(const std::string& host, FileUse use);
// The same rule for a file as opened (its fstat), so that a file swapped in after the
// verdict is not taken either.
bool MayTake(const OpenVerdict& verdict, const struct stat& opened, FileUse use);
// Why a verdict refused: the file and its owner.
std::string RefusalText(const OpenVerdict& verdict);

}  // namespace plat
