// The CONFIG and CONSTANT.EZY readers: the first 6144 bytes as CONFIG.EZY, the rest as
// CONSTANT.EZY, read from the system directory and shown on every status-bar page.
#include <cstdlib>

#include "ezycom/config.h"
#include "fuzz_support.h"
#include "platform/dos/exit_chain.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"
#include "sysop/status_bar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DescriptorGuard guard;
  const std::string& dir = fuzz::ScratchDir();
  const size_t configSize = size < SystemConfigImage::kSize ? size : SystemConfigImage::kSize;
  fuzz::WriteFile(dir + "/CONFIG.EZY", data, configSize);
  fuzz::WriteFile(dir + "/CONSTANT.EZY", data + configSize, size - configSize);
  setenv("EZY", dir.c_str(), 1);
  unsetenv("TASK");
  SessionRecord = {};
  plat::ResetScreen();
  try {
    ReadEzycomConfig();
    Config = SystemConfig;
    Constants = SystemConstants;
    for (StatusPage = 0; StatusPage < 12; ++StatusPage) DrawStatusBar();
    if (EzyFileName("CONFIG").empty()) abort();
  } catch (const plat::ProgramEnd&) {
    // Short records are read failures; whole ones always read.
    if (size >= SystemConfigImage::kSize + SystemConstantsImage::kSize) abort();
  }
  return 0;
}
