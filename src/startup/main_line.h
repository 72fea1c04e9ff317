// The main line and its fixed start-up and shut-down order.
#pragma once
#include <string>

void SetDefaults();
// The node switch that counts (the last one) names the door's files and socket: a node
// outside 1 to 255 (0 is what "/N" alone or a word gives) is refused before any file is
// touched. The text for standard error naming the switch, or "" when the node is fine or no
// switch gives one (node 1 then). Reads the parameters plat::SetCommandLine took.
std::string NodeSwitchProblem();
void ParseCommandLine();
void StartSession();
void ShowClosingBanner();
// Console set-up and the integrity check: the first steps of every run.
void RunTimeSetup();
void CheckIntegrity();
// After those: the configuration, the swap, the defaults, the command line, the control
// file, then the session (record, log, port, countdown, status bar).
void StartUp();
// The end after the session's work: the closing banner, the caller's output drained, the
// session closed.
[[noreturn]] void ShutDown();
// The whole program, as RunProgram runs it.
void MainLine();
// The console's last step after the exit chain: the last-resort message, the final
// drawing and the terminal restored.
void FinishConsole();
