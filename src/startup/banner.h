// The program's name and version, shown at start and at every end.
#pragma once

inline constexpr char kProgramName[] = "VURIRUD";
inline constexpr char kVersionLine[] = "ZADIDIVORAZI version " VURIRUD_VERSION " - user list door, (c) 2026 vurirud team";
