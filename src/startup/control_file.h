// The shared tool control file pelvor.ctl: this door reads its own section only.
#pragma once
#include <string>

void ReadControlFile(const std::string& programName);
