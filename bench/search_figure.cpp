// Search of 65535 users with the match in the last record, beside the floor: the same
// USERS.BBS read front to back in 64 KB read()s (floor_read).
//
// The door's figure is SearchUser over the whole base less SearchUser that matches record
// 0, so it is the scan of 65534 records through the user base reader. The line editor's
// pauses for the typed character run on a virtual clock and cost no time, so they add no
// noise to either. Medians of kRuns.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "door/watch.h"
#include "ezycom/config.h"
#include "figure.h"
#include "platform/dos/dos_path.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/screen.h"
#include "platform/wait.h"
#include "startup/session.h"
#include "userlist/list_browser.h"
#include "userlist/user_base.h"
#include "userlist/user_records.h"

namespace {

constexpr int kUsers = 65535;
constexpr int kRuns = 31;

// USERS.BBS and USERSEXT.BBS of kUsers records in dir; "~" only in record `match`'s alias.
void WriteBase(const std::string& dir, int match) {
  std::vector<uint8_t> users, ext;
  users.reserve(size_t{kUsers} * 128);
  ext.reserve(size_t{kUsers} * 320);
  for (int n = 0; n < kUsers; ++n) {
    UsersRecord u;
    UsersExtRecord x;
    u.Set(UsersField::Handle, (n == match ? "Tilde~User " : "Plain User ") + std::to_string(n));
    u.Set(UsersField::SecurityLevel, uint16_t{100});
    x.Set(UsersExtField::Location, "Somewhere " + std::to_string(n % 977));
    users.insert(users.end(), u.bytes.begin(), u.bytes.end());
    ext.insert(ext.end(), x.bytes.begin(), x.bytes.end());
  }
  std::ofstream(dir + "/USERS.BBS", std::ios::binary).write(reinterpret_cast<char*>(users.data()), users.size());
  std::ofstream(dir + "/USERSEXT.BBS", std::ios::binary).write(reinterpret_cast<char*>(ext.data()), ext.size());
}

// A clock that moves only when the door sleeps.
class PauseFreeTime : public plat::TestTime {
 public:
  int64_t MonotonicMs() override { return ms_; }
  int64_t WallClockMs() override { return 1'700'000'000'000 + ms_; }
  void Sleep(int ms) override { ms_ += ms > 0 ? ms : 0; }

 private:
  int64_t ms_ = 0;
};

// Median time of SearchUser for "~" on the base in dir, which must find record `expected`.
double SearchUs(const std::string& dir, uint16_t expected) {
  std::string dos = plat::DosFormOfHostPath(dir) + "\\";
  Config.Set(ConfigField::UserBasePath, dos);
  OpenUserBase(dos + "users.bbs", dos + "usersext.bbs");
  LastIndex = kUsers - 1;
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    PageTop = 0;
    CursorRow = 0;
    plat::KbdPush(0x297E);  // "~"
    plat::KbdPush(0x1C0D);  // Enter
    double t0 = figure::NowUs();
    SearchUser();
    times.push_back(figure::NowUs() - t0);
    if (static_cast<uint16_t>(PageTop + CursorRow) != expected) {
      std::fprintf(stderr, "search_figure: the search found the wrong record\n");
      std::exit(1);
    }
  }
  CloseUserBase();
  return figure::Median(times);
}

}  // namespace

int main() {
  char lastTmpl[] = "/tmp/search_figure.XXXXXX";
  char firstTmpl[] = "/tmp/search_figure.XXXXXX";
  std::string last = mkdtemp(lastTmpl), first = mkdtemp(firstTmpl);
  WriteBase(last, kUsers - 1);
  WriteBase(first, 0);

  SessionRecord = {};
  SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{1000});
  Config = {};
  Config.Set(ConfigField::InactivityMinutes, uint8_t{10});
  LocalSession = true;
  SetIdleCountdown(600);
  plat::ResetScreen();
  plat::Window(1, 1, plat::kScreenCols, 23);
  PauseFreeTime pauseFree;
  plat::UseTestTime(&pauseFree);

  // Warm the page cache and the door's code once, then measure.
  SearchUs(last, kUsers - 1);
  double scan = SearchUs(last, kUsers - 1) - SearchUs(first, 0);
  double floor = figure::CommandNumber(std::string(FLOOR_DIR "/floor_read ") + last + "/USERS.BBS " +
                                       std::to_string(kRuns));
  figure::Row("search of 65535 users, match in the last record", scan / 1000, floor / 1000, "ms",
              "<= 3x a 64 KB read() loop");
  std::system(("rm -rf " + last + " " + first).c_str());
  return 0;
}
