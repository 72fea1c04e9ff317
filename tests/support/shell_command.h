// Commands run through the shell for tests that drive real programs (packaging, listeners).
#pragma once
#include <string>

namespace testing_support {

struct Command {
  int status = -1;  // as pclose reports it
  std::string out;  // standard output and standard error together
};

Command RunCommand(const std::string& command);
// The program is found on PATH.
bool Have(const std::string& program);
// A loopback TCP port that nothing listens on right now.
int FreeLoopbackPort();

}  // namespace testing_support
