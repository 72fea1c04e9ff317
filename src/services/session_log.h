// The per-node session log TKLOG.<node>, open from OpenSessionLog until the program ends.
#pragma once
#include <string_view>

void OpenSessionLog();
void LogLine(std::string_view text);
[[noreturn]] void FatalLocal(std::string_view msg);
bool SessionLogOpen();
void CloseSessionLog();
