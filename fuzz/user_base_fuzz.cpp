// The user base readers under the list: USERS.BBS and USERSEXT.BBS from the input, browsed
// in a local session by a scripted sysop (paging, jumps, searches, user pages), then left.
#include <cstdlib>
#include <vector>

#include "door/watch.h"
#include "ezycom/config.h"
#include "fuzz_support.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/exit_chain.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/screen.h"
#include "platform/wait.h"
#include "services/session_log.h"
#include "startup/session.h"
#include "userlist/list_browser.h"

namespace {

// Keys the script picks from: navigation, the jump and search prompts, their editing.
constexpr uint16_t kKeys[] = {
    0x1C0D /* Enter */, 0x011B /* Esc */,  0x4800 /* Up */,    0x5000 /* Down */,
    0x4B00 /* Left */,  0x4D00 /* Right */, 0x4700 /* Home */, 0x4F00 /* End */,
    0x0E08 /* Bksp */,  0x3920 /* Space */, 0x2247 /* G */,    0x1F53 /* S */,
    0x0231 /* 1 */,     0x0B30 /* 0 */,     0x0635 /* 5 */,    0x1E61 /* a */,
    0x1312 /* Ctrl-R */, 0x3062 /* b */,    0x0A39 /* 9 */,    0x2E00 /* Alt-C */,
};

// Once the script is taken: Escape, Escape, 1, Enter over and over, one at a time as the
// list waits. That leaves every prompt (the jump prompt only takes a valid number, and
// both prompts ignore Escape), the user's page and the list itself.
constexpr uint16_t kFallback[] = {0x011B, 0x011B, 0x0231, 0x1C0D};
size_t fallback = 0;

uint16_t FallbackKey() { return kFallback[fallback++ % std::size(kFallback)]; }

// The door's clocks: virtual, moved only by its sleeps and idle waits, so pauses cost no
// time. Each of those waits is where the sysop types the next key, once the last is taken.
class TypistTime : public plat::TestTime {
 public:
  int64_t MonotonicMs() override { return ms_; }
  int64_t WallClockMs() override { return 1714998615000 + ms_; }
  void Sleep(int ms) override {
    ms_ += ms > 0 ? ms : 1;
    if (!plat::KbdCheck(true)) plat::KbdPush(FallbackKey());
  }

 private:
  int64_t ms_ = 0;
};

TypistTime typistTime;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::DescriptorGuard guard;
  // data[0]: the script length; then the script; then data[1] picks where USERS.BBS ends.
  // The script goes into the keyboard queue at once (it holds 15 keys).
  const size_t keys = data[0] % 13;
  if (size < 2 + keys) return 0;
  plat::KbdClear();
  for (size_t i = 0; i < keys; ++i) plat::KbdPush(kKeys[data[2 + i] % std::size(kKeys)]);
  fallback = 0;
  const uint8_t* base = data + 2 + keys;
  const size_t baseSize = size - 2 - keys;
  const size_t usersSize = baseSize * data[1] / 255;
  const std::string& dir = fuzz::ScratchDir();
  fuzz::WriteFile(dir + "/USERS.BBS", base, usersSize);
  fuzz::WriteFile(dir + "/USERSEXT.BBS", base + usersSize, baseSize - usersSize);

  const std::string dosDir = plat::DosFormOfHostPath(dir) + "\\";
  SessionRecord = {};
  SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{1000});
  SessionRecord.Set(ExitInfo::SecurityLevel, uint16_t{65535});  // every user's page opens
  Config = {};
  Config.Set(ConfigField::UserBasePath, dosDir);
  Config.Set(ConfigField::ScreenPath, plat::DosFormOfHostPath(SOURCE_DIR "/screens") + "\\");
  Config.Set(ConfigField::InactivityMinutes, uint8_t{10});
  HomePath = dosDir;
  NodeNumber = 1;
  LocalMode = true;
  LocalSession = true;
  ScreenRows = 25;
  SetIdleCountdown(600);
  plat::ResetScreen();
  plat::Window(1, 1, plat::kScreenCols, 23);
  OpenSessionLog();
  plat::UseTestTime(&typistTime);
  try {
    ListUsers();
  } catch (const plat::ProgramEnd&) {
  }
  plat::UseTestTime(nullptr);
  CloseSessionLog();
  plat::KbdClear();
  return 0;
}
