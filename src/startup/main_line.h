// The main line and its fixed start-up and shut-down order.
#pragma once

void SetDefaults();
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
