// The run-time error handler at the head of the exit chain.
#pragma once
#include <cstdint>
#include <string>

void InstallErrorExitHandler();
void ErrorExitHandler();
std::string HexByte(uint8_t b);
std::string HexWord(uint16_t w);
// The text of an exit code for the error file ("" for codes without one).
std::string ExitCodeText(uint8_t code);
// The last-resort message when a failure was left unhandled.
std::string LastResortMessage(uint8_t code, uint16_t seg, uint16_t ofs);
void ShowLastResortMessage();
