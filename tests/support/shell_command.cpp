/*
 * Runs shell commands to completion, collecting their output, and finds free ports for tests that
 * start real programs.
 */
#include "shell_command.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace testing_support {

Command RunCommand(const std::string& command) {
  Command result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  // status keeps its initial -1 when the shell could not be started.
  if (pipe == nullptr) return result;
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), pipe)) > 0;) result.out.append(buf.data(), n);
  result.status = pclose(pipe);
  return result;
}

bool Have(const std::string& program) { return RunCommand("command -v " + program).status == 0; }

int FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel choose; getsockname then tells which port it was. Closing the socket
  // frees it for the program under test.
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

}  // namespace testing_support
