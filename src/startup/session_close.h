// The end of a session: settles the time, writes the drop file back, ends the program.
#pragma once

[[noreturn]] void CloseSession();
// The first half of the close: the time settled and, for a remote session, the drop file
// written back. For ends that do not pass CloseSession.
void WriteBackSession();
