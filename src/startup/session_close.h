// The end of a session: settles the time, writes the drop file back, ends the program.
#pragma once

[[noreturn]] void CloseSession();
