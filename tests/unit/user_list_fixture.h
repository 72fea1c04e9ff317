// In-process state for the user list tests: a user base written from record images into a
// temporary drive E:, a local (or socketpair) session, and a typist that hands the list one
// key at a time as it draws.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "door/fossil_port.h"
#include "door/watch.h"
#include "ezycom/config.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/environment.h"
#include "platform/dos/exit_chain.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/screen.h"
#include "platform/wait.h"
#include "caller_line.h"
#include "door_state.h"
#include "sample_system.h"
#include "test_time.h"
#include "services/session_log.h"
#include "startup/session.h"
#include "userlist/list_browser.h"
#include "userlist/user_records.h"

namespace userlist_test {

// BIOS key words (scan code << 8 | character).
inline constexpr uint16_t kEnter = 0x1C0D;
inline constexpr uint16_t kEsc = 0x011B;
inline constexpr uint16_t kBackspace = 0x0E08;
inline constexpr uint16_t kSpace = 0x3920;
inline constexpr uint16_t kCtrlR = 0x1312;
inline constexpr uint16_t kUp = 0x4800;
inline constexpr uint16_t kDown = 0x5000;
inline constexpr uint16_t kLeft = 0x4B00;
inline constexpr uint16_t kRight = 0x4D00;
inline constexpr uint16_t kHome = 0x4700;
inline constexpr uint16_t kEnd = 0x4F00;
inline constexpr uint16_t kAltC = 0x2E00;  // no hot key and no navigation key

// The key word of a plain character: letters and digits with their scan codes, anything
// else with scan code 0 (as typed on the keypad with Alt).
inline uint16_t Key(char c) {
  static constexpr uint8_t kLetterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                               0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                               0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  auto ch = static_cast<uint8_t>(c);
  uint8_t scan = 0;
  if (ch >= 'a' && ch <= 'z') scan = kLetterScans[ch - 'a'];
  if (ch >= 'A' && ch <= 'Z') scan = kLetterScans[ch - 'A'];
  if (ch >= '1' && ch <= '9') scan = static_cast<uint8_t>(ch - '1' + 2);
  if (ch == '0') scan = 0x0B;
  if (ch == ' ') scan = 0x39;
  return static_cast<uint16_t>(scan << 8 | ch);
}

inline std::vector<uint16_t> Keys(std::string_view text) {
  std::vector<uint16_t> keys;
  for (char c : text) keys.push_back(c == '\r' ? kEnter : Key(c));
  return keys;
}

struct TestUser {
  std::string handle;
  std::string city;
  uint16_t level = 100;
  uint16_t downloads = 0, uploads = 0, timesCalled = 0;
  int32_t downloadK = 0, uploadK = 0;
  uint32_t lastCall = 0;
};

inline UsersRecord UserImage(const TestUser& u) {
  UsersRecord r;
  r.Set(UsersField::Handle, u.handle);
  r.Set(UsersField::SecurityLevel, u.level);
  return r;
}

inline UsersExtRecord ExtImage(const TestUser& u) {
  using namespace UsersExtField;
  UsersExtRecord x;
  x.Set(Location, u.city);
  x.Set(LastCall, u.lastCall);
  x.Set(TimesCalled, u.timesCalled);
  x.Set(Uploads, u.uploads);
  x.Set(Downloads, u.downloads);
  x.Set(UploadK, u.uploadK);
  x.Set(DownloadK, u.downloadK);
  return x;
}

// "Alias 0001" / "City 0001" for record 0, and so on.
inline std::vector<TestUser> NumberedUsers(int count, uint16_t level = 100) {
  std::vector<TestUser> users;
  for (int n = 1; n <= count; ++n) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", n);
    users.push_back({std::string("Alias ") + number, std::string("City ") + number, level});
  }
  return users;
}

inline std::string NumberedAlias(int record) {
  char text[16];
  std::snprintf(text, sizeof text, "Alias %04d", record + 1);
  return text;
}

// The one key word the typist is to give next, and when.
struct ScriptKey {
  uint16_t key;
  std::function<bool()> when;  // empty: as soon as the keyboard buffer is empty
};

// Called after every write to the local screen: the typist types the next key of its
// script once the previous one has been taken (and its condition holds), and an optional
// observer looks at the screen. A key that draws nothing (one the line editor ignores)
// leaves the typist waiting for the next write: push such keys with KbdPush instead.
struct Typist {
  static std::deque<ScriptKey>& Script() {
    static std::deque<ScriptKey> script;
    return script;
  }
  static std::function<void()>& Observer() {
    static std::function<void()> observer;
    return observer;
  }
  static void OnWrite() {
    static bool busy = false;
    if (busy) return;
    busy = true;
    if (Observer()) Observer()();
    auto& script = Script();
    if (!script.empty() && !plat::KbdCheck(true) && (!script.front().when || script.front().when())) {
      plat::KbdPush(script.front().key);
      script.pop_front();
    }
    busy = false;
  }
};

class UserListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A list that waits for a key the test never gives would wait for ever.
    signal(SIGALRM, [](int) {
      const char msg[] = "\n*** the door waited for a key that never came: a wrong reaction ***\n";
      ssize_t ignored = write(2, msg, sizeof msg - 1);
      (void)ignored;
      _exit(3);
    });
    alarm(60);
    setenv("DOS_DRIVE_E", dir.path().c_str(), 1);
    testing_support::ResetDoorState(10);
    SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{1000});
    SessionRecord.Set(ExitInfo::SecurityLevel, uint16_t{100});
    Config.Set(ConfigField::UserBasePath, "E:\\");
    Config.Set(ConfigField::ScreenPath, plat::DosFormOfHostPath(SOURCE_DIR "/screens") + "\\");
    ScreenDir = Config.Get(ConfigField::ScreenPath);
    HomePath = "E:\\";
    OpenSessionLog();
    Typist::Script().clear();
    Typist::Observer() = nullptr;
    plat::AfterWriteHook = Typist::OnWrite;
  }

  void TearDown() override {
    alarm(0);
    plat::AfterWriteHook = nullptr;
    Typist::Script().clear();
    Typist::Observer() = nullptr;
    if (FossilActive) FossilDeinit();
    caller.Close();
    LocalSession = true;
    CloseSessionLog();
    plat::KbdClear();
    unsetenv("DOS_DRIVE_E");
  }

  // Writes USERS.BBS and USERSEXT.BBS; extRecords < 0: one extension record per user.
  void WriteBase(const std::vector<TestUser>& users, int extRecords = -1) {
    std::vector<unsigned char> u, x;
    for (size_t i = 0; i < users.size(); ++i) {
      UsersRecord ur = UserImage(users[i]);
      u.insert(u.end(), ur.bytes.begin(), ur.bytes.end());
      if (extRecords < 0 || static_cast<int>(i) < extRecords) {
        UsersExtRecord xr = ExtImage(users[i]);
        x.insert(x.end(), xr.bytes.begin(), xr.bytes.end());
      }
    }
    testing_support::WriteBytes(dir / "USERS.BBS", u);
    testing_support::WriteBytes(dir / "USERSEXT.BBS", x);
  }

  // Hands the keys to the typist, one at a time as the list takes them.
  static void Type(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) Typist::Script().push_back({k, nullptr});
  }
  static void TypeWhen(uint16_t key, std::function<bool()> when) {
    Typist::Script().push_back({key, std::move(when)});
  }

  // Runs the list; false when the watchers ended the session instead of Escape.
  static bool RunList() { return !testing_support::EndsProgram(ListUsers); }

  // A remote session: the caller on a socketpair behind COM1.
  void StartRemote() {
    caller.Open();
    SessionRecord.Set(ExitInfo::BaudRate, uint16_t{38400});
    OpenPort();
    ASSERT_FALSE(LocalSession);
    caller.Drain(20);
  }

  // Characters of screen row `row` from column c1 to c2.
  static std::string ScreenText(int row, int c1, int c2) { return testing_support::LocalCells(row, c1, c2); }

  static std::string Counter() { return ScreenText(16, 67, 71); }

  testing_support::TempDir dir;
  testing_support::CallerLine caller;
  // The door's sleeps and idle waits cost no real time.
  testing_support::OnVirtualTime virtualTime;
};

}  // namespace userlist_test
