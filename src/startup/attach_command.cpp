#include "startup/attach_command.h"

#include <string>
#include <string_view>

#include "platform/attach/attach_client.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/environment.h"
#include "util/strings.h"

namespace {

// The node's home directory as the door finds it: EZY, else the current directory.
std::string SystemHostDir() {
  std::string ezy = plat::GetEnv("EZY");
  if (ezy.empty()) ezy = plat::CurrentDirectory();
  return plat::HostPath(plat::FullDosPath(plat::DosPathOfSetting(ezy)));
}

}  // namespace

int RunAttachCommand(int argc, char** argv) {
  bool attach = false, nodes = false, force = false;
  int node = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--attach") attach = true;
    else if (arg == "--nodes") nodes = true;
    else if (arg == "--force") force = true;
    else if (arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') && (arg[1] == 'N' || arg[1] == 'n'))
      node = StrToInt(arg.substr(2));  // main has refused a node outside 1 to 255
  }
  if (!attach && !nodes) return -1;
  plat::SetCommandLine(argc, argv);
  return nodes ? plat::ListNodes(SystemHostDir()) : plat::AttachTerminal(SystemHostDir(), node, force);
}
