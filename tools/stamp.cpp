// Stamps the integrity trailer onto the executables named on the command line.
#include <cstdio>

#include "platform/dos/integrity.h"

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    if (!plat::StampIntegrity(argv[i])) {
      std::fprintf(stderr, "stamp: cannot stamp %s\n", argv[i]);
      failed = 1;
    }
  }
  return failed;
}
