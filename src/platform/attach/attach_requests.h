// What the door answers a connection to its attach socket: its first byte asks for the
// node's status, to attach, or to take over from the attached terminal.
#pragma once
#include <string>

namespace plat::attached {

// The node the door listens for (set by AttachListen).
extern int node;
// "node <n>", for messages.
std::string NodeText();

// Sends the refusal and closes fd.
void Refuse(int fd, const std::string& why);
// Answers the request byte that fd (a connection of an allowed peer) sent; fd is then the
// attached terminal's or closed.
void Answer(int fd, char request);

}  // namespace plat::attached
