// The screen capture (Alt-S): the local screen's text appended to TORVIK.CAP.
#pragma once
#include <array>
#include <string>

inline constexpr int kSnapshotLines = 50;
using ScreenSnapshot = std::array<std::string, kSnapshotLines>;

// Rows 1 to ScreenRows of the local screen (50 at most), 80 character bytes each.
void SnapshotScreen(ScreenSnapshot& lines);
// Appends a header naming the caller and the screen's first 25 rows to the capture file.
// A file error ends the program through the run-time error handler.
void CaptureScreen();
