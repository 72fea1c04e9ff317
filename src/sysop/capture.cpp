/*
 * Copies the characters of text-screen memory into strings and appends them, under a header line,
 * to a file in HomePath; a failed open, write or close settles the session and then ends the
 * program.
 */
#include "sysop/capture.h"

#include <algorithm>

#include "platform/dos/dos_file.h"
#include "platform/dos/exit_chain.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"
#include "startup/session_close.h"
#include "util/files.h"

namespace {

constexpr int kCapturedRows = 25;

// A failed capture ends the program; the caller's session record still goes back whole.
[[noreturn]] void CaptureFailed(uint8_t code) {
  // Has to come first, because RunError does not return.
  WriteBackSession();
  plat::RunError(code);
}

void Check(uint8_t code) {
  if (code != 0) CaptureFailed(code);
}

}  // namespace

void SnapshotScreen(ScreenSnapshot& lines) {
  // The smallest bound wins, so a 25-row screen leaves entries 25 to 49 untouched.
  int rows = std::min<int>({ScreenRows, plat::kScreenRows, kSnapshotLines});
  for (int r = 0; r < rows; ++r) {
    std::string& line = lines[static_cast<size_t>(r)];
    line.resize(plat::kScreenCols);
    // A cell is two bytes, character first, so r = 1, k = 2 reads offset 164.
    for (int k = 0; k < plat::kScreenCols; ++k)
      line[static_cast<size_t>(k)] = static_cast<char>(plat::ScreenMemory[r * 160 + 2 * k]);
  }
}

void CaptureScreen() {
  static ScreenSnapshot lines;
  // The array is static: without this, rows the snapshot skips would keep an earlier capture's
  // text.
  for (std::string& line : lines) line.assign(plat::kScreenCols, ' ');
  SnapshotScreen(lines);
  std::string name = HomePath + "TORVIK.CAP";
  plat::TextFile file;
  if (uint8_t rc = FileExists(name) ? plat::TextAppend(file, name) : plat::TextCreate(file, name); rc != 0) {
    ReportRefusal(name, plat::FileUse::Own);
    CaptureFailed(rc);
  }
  Check(plat::TextWriteLine(file, "******** Captering Screen with User: [" +
                                      SessionRecord.Get(ExitInfo::UserName) + "]"));
  for (int r = 0; r < kCapturedRows; ++r) Check(plat::TextWriteLine(file, lines[static_cast<size_t>(r)]));
  Check(plat::TextClose(file));
}
