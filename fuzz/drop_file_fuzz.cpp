// The drop file reader: any bytes as exitinfo.1, shown on every status-bar page, then
// written back; a whole record travels through byte for byte.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "ezycom/config.h"
#include "fuzz_support.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/exit_chain.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"
#include "sysop/status_bar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DescriptorGuard guard;
  const std::string file = fuzz::ScratchDir() + "/exitinfo.1";
  fuzz::WriteFile(file, data, size);
  SystemPath = HomePath = plat::DosFormOfHostPath(fuzz::ScratchDir()) + "\\";
  NodeNumber = 1;
  SessionRecord = {};
  Config = {};
  Constants = {};
  plat::ResetScreen();
  try {
    ReadExitInfo();
    for (StatusPage = 0; StatusPage < 12; ++StatusPage) DrawStatusBar();
    CallerAge();
    WriteExitInfo();
  } catch (const plat::ProgramEnd&) {
    if (size >= SessionRecordImage::kSize) abort();  // a whole record always reads and writes
    return 0;
  }
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (back.size() != SessionRecordImage::kSize || std::memcmp(back.data(), data, back.size()) != 0) abort();
  return 0;
}
