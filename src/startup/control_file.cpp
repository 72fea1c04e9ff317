/*
 * Takes the screen directory from the program's own section of pelvor.ctl. Each line is split into
 * key and value, and PATH.ANS counts only between the program's header and [END]. It runs after
 * the defaults are set, which stay when the file or the entry is absent.
 */
#include "startup/control_file.h"

#include <algorithm>

#include "ezycom/config.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/exit_chain.h"
#include "startup/session.h"
#include "util/files.h"
#include "util/local_write.h"
#include "util/strings.h"

namespace {

struct ControlLine {
  std::string key;    // upper case, at most 20 characters
  std::string value;  // at most 100 characters, trimmed
};

// False for a line that is two characters or shorter once its comment is removed.
bool SplitControlLine(std::string line, ControlLine& out) {
  // The comment goes first, so "path.ans C:\TK ;x" gives key PATH.ANS and value C:\TK.
  size_t semi = line.find(';');
  if (semi != std::string::npos) line.resize(semi);
  if (line.size() <= 2) return false;
  size_t start = line.find_first_not_of(' ');
  line = start == std::string::npos ? std::string() : line.substr(start);
  size_t blank = line.find(' ');
  std::string key = line.substr(0, std::min(blank, line.size())).substr(0, 20);
  out.key = UpperStr(key);
  out.value = Trim(line.substr(key.size()).substr(0, 100));
  return true;
}

}  // namespace

void ReadControlFile(const std::string& programName) {
  std::string name = HomePath + "pelvor.ctl";
  if (!FileExists(name)) return;
  plat::TextFile file;
  uint8_t rc = plat::TextOpenRead(file, name);
  if (rc != 0) plat::RunError(rc);
  const std::string header = "[" + UpperStr(programName) + "]";
  bool inSection = false;
  std::string text;
  while (plat::TextReadLine(file, text, rc)) {
    ControlLine line;
    if (!SplitControlLine(text, line)) continue;
    // Only [END] closes the section; another program's header does not.
    if (line.key == header) inSection = true;
    if (line.key == "[END]") inSection = false;
    if (inSection && line.key == "PATH.ANS") {
      // A DOS directory as the control file has it; a host one ("/...") whole.
      const bool host = !line.value.empty() && line.value[0] == '/';
      // A host path gets this 60-character form only for a moment: ScreenDir is built from the
      // uncut value and then replaces it.
      Config.Set(ConfigField::ScreenPath, AddBackslash(line.value).substr(0, 60));
      ScreenDir = host ? DirWithBackslash(plat::DosPathOfSetting(line.value)) : Config.Get(ConfigField::ScreenPath);
      if (host) Config.Set(ConfigField::ScreenPath, ScreenDir);
    }
    if (line.key == header) LocalWriteColor("FOUND", 7, false);
  }
  // The loop ends alike at the end of the file and on a read error; rc tells them apart.
  if (rc != 0) plat::RunError(rc);
  plat::TextClose(file);
}
