// The sysop's side of the attach socket: `vurirud --attach` relays this terminal to a
// node's running door, `vurirud --nodes` lists the nodes with a running door. Both write
// to standard output and error: they run instead of a door, never beside one.
#pragma once
#include <string>

namespace plat {

// Attaches the terminal on standard input and output to the door of node in hostDir (its
// home directory); returns the exit code (0 after a detach or the door's end). A listener
// that is not this user's, root's or hostDir's owner's is refused (exit code 1) before
// anything is sent to it or shown from it.
int AttachTerminal(const std::string& hostDir, int node, bool force);

// Lists the nodes whose door listens in hostDir: node, caller, minutes left, attached. A
// listener refused as above gets a line on standard error instead of a row, and the exit
// code is 1.
int ListNodes(const std::string& hostDir);

}  // namespace plat
