// `vurirud --attach [/N<node>] [--force]` and `vurirud --nodes`: the sysop's commands that
// reach running doors instead of starting one.
#pragma once

// The exit code when the command line is one of them; -1 when it is a door's.
int RunAttachCommand(int argc, char** argv);
