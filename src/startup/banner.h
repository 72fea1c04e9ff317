// The program's name and version, shown at start and at every end.
#pragma once

inline constexpr char kProgramName[] = "VURIRUD";
inline constexpr char kVersionLine[] = "ZADIDIVORAZI version 0.20 - user list door, (c) 2026 vurirud team";
