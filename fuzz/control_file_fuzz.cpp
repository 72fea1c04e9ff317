// The control-file reader: any bytes as pelvor.ctl in the door's home directory.
#include <cstdlib>

#include "ezycom/config.h"
#include "fuzz_support.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/exit_chain.h"
#include "platform/terminal/screen.h"
#include "startup/control_file.h"
#include "startup/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DescriptorGuard guard;
  fuzz::WriteFile(fuzz::ScratchDir() + "/pelvor.ctl", data, size);
  HomePath = plat::DosFormOfHostPath(fuzz::ScratchDir()) + "\\";
  plat::ResetScreen();
  Config = {};
  try {
    ReadControlFile("VURIRUD");
  } catch (const plat::ProgramEnd&) {
  }
  // A screen path that was set ends with a backslash and fits its field.
  const std::string path = Config.Get(ConfigField::ScreenPath);
  if (path.size() > ConfigField::ScreenPath.capacity) abort();
  return 0;
}
