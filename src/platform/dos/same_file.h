// Whether two descriptors lead to the same file: the same inode on the same device (a
// terminal on 0 and 1, the caller's line on the sysop's side, a pipe pair's two ends).
#pragma once
#include <sys/stat.h>

namespace plat {

inline bool SameFile(int a, int b) {
  struct stat sa {}, sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace plat
