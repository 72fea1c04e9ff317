// The real door, as root, in a system directory that another local user can write: a link
// that user planted (to a file only root may read) is not followed, a file that user made
// beforehand (mode 0666) is not taken, and each refusal takes the file's own failure path
// with a line naming the file and its owner. The door's own links, the directory owner's
// and any link in a directory nobody else can write are followed as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "door_process.h"
#include "sample_system.h"

using namespace testing_support;

namespace {

constexpr int kTimeout = 20000;
constexpr uid_t kOther = 65534;     // the other local user, who plants
constexpr uid_t kDirOwner = 65533;  // a directory's owner who is neither root nor kOther
const std::string kFirstPage = "\x1b[16;67H    1";
const std::string kCaptureHeader = "******** Captering Screen with User: [";

enum class Plant {
  ForeignLink,  // kOther's link to a file only root may read
  ForeignFile,  // kOther's file, mode 0666, made before the door runs
  OwnLink,      // root's own link (the door's user) to a file elsewhere
  OwnerLink,    // the directory owner's link to a file elsewhere
};

// How each file is reached: a session that starts (log, drop file read), one that fails at
// once (the error file), the sysop's Alt-S (capture), the drop file planted while the
// session runs and written back at its end.
enum class Use { Log, DropRead, DropWrite, ErrorFile, Capture };

struct Row {
  const char* name;
  Use use;
  Plant plant;
  mode_t dirMode;
  uid_t dirOwner;
  bool refused;
};

const char* FileOf(Use use) {
  switch (use) {
    case Use::Log: return "TKLOG.1";
    case Use::DropRead:
    case Use::DropWrite: return "exitinfo.1";
    case Use::ErrorFile: return "error.tk";
    case Use::Capture: return "TORVIK.CAP";
  }
  return "";
}

bool AsUser(uid_t uid, const std::string& script) {
  const std::string id = std::to_string(uid);
  const std::string cmd = "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups sh -c '" + script + "'";
  return std::system(cmd.c_str()) == 0;
}

struct stat StatOf(const std::string& path) {
  struct stat st{};
  lstat(path.c_str(), &st);
  return st;
}

// The sysop's screen as one text, every row its full 80 columns, so a line the screen
// wrapped reads whole.
std::string ScreenRun(TermView& view) {
  std::string all;
  for (int r = 1; r <= view.rows(); ++r) all += view.Cells(r, 1, view.cols());
  return all;
}

class SharedDirectory {
 public:
  bool Make(const Row& row) {
    chmod(base.path().c_str(), 0755);
    std::filesystem::create_directory(sys);
    std::filesystem::create_directory(elsewhere);
    if (!MakeSample(sys, "--users 20 --exitinfo 1 --baud 38400 --comport 1 --security 100 --screens " SOURCE_DIR
                         "/screens"))
      return false;
    drop = ReadBytes(sys + "/exitinfo.1");
    if (row.use == Use::ErrorFile) {
      drop.resize(100);  // a drop file too short: a read failure at once, which error.tk records
      WriteBytes(sys + "/exitinfo.1", drop);
    }
    // The file a planted link leads to: the drop file's bytes, so that a door that followed
    // would read it as its drop file too; root's alone.
    WriteBytes(secret, drop);
    chmod(secret.c_str(), 0600);
    WriteBytes(target, row.use == Use::DropRead || row.use == Use::DropWrite ? drop
                                                                               : std::vector<unsigned char>{'o', 'l', 'd', '\n'});
    chmod(target.c_str(), 0644);
    WriteBytes(planted, {'p', 'l', 'a', 'n', 't', 'e', 'd', '\n'});
    chmod(planted.c_str(), 0644);
    // A directory writable by its group only is the other user's group's.
    const bool groupOnly = (row.dirMode & S_IWGRP) != 0 && (row.dirMode & S_IWOTH) == 0;
    const gid_t group = groupOnly ? kOther : row.dirOwner;
    if (chown(sys.c_str(), row.dirOwner, group) != 0 || chmod(sys.c_str(), row.dirMode) != 0) return false;
    return row.use == Use::DropWrite || PlantNow(row);
  }

  bool PlantNow(const Row& row) {
    const std::string file = sys + "/" + FileOf(row.use);
    std::filesystem::remove(file);
    switch (row.plant) {
      case Plant::ForeignLink:
        return AsUser(kOther, "ln -s " + secret + " " + file);
      case Plant::ForeignFile:
        return AsUser(kOther, "cp " + planted + " " + file + " && chmod 666 " + file);
      case Plant::OwnLink:
        return symlink(target.c_str(), file.c_str()) == 0;
      case Plant::OwnerLink:
        // The directory's owner, or for a directory of root's nobody else can write, a
        // link of another user there all the same.
        if (row.dirOwner != 0) return AsUser(row.dirOwner, "ln -s " + target + " " + file);
        return symlink(target.c_str(), file.c_str()) == 0 && lchown(file.c_str(), kOther, kOther) == 0;
    }
    return false;
  }

  TempDir base;
  const std::string sys = base / "sys";
  const std::string elsewhere = base / "elsewhere";
  const std::string secret = base / "secret";
  const std::string target = elsewhere + "/file";
  const std::string planted = base / "planted";
  std::vector<unsigned char> drop;
};

TEST(SharedDirectoryE2E, LinksAndFilesOfAnotherUserAreRefusedWhereOthersCanWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant as another user";
  const Row rows[] = {
      {"log: planted link, 1777", Use::Log, Plant::ForeignLink, 01777, 0, true},
      {"log: pre-created file, 0777", Use::Log, Plant::ForeignFile, 0777, 0, true},
      {"drop file read: planted link, 0777", Use::DropRead, Plant::ForeignLink, 0777, 0, true},
      {"drop file read: pre-created file, 1777", Use::DropRead, Plant::ForeignFile, 01777, 0, true},
      {"drop file written: link planted during the session, 1777", Use::DropWrite, Plant::ForeignLink, 01777, 0, true},
      {"drop file written: file planted during the session, 0777", Use::DropWrite, Plant::ForeignFile, 0777, 0, true},
      {"error file: planted link, group-writable 0775", Use::ErrorFile, Plant::ForeignLink, 0775, 0, true},
      {"error file: pre-created file, 1777", Use::ErrorFile, Plant::ForeignFile, 01777, 0, true},
      {"capture: planted link, 1777", Use::Capture, Plant::ForeignLink, 01777, 0, true},
      {"capture: pre-created file, 0777", Use::Capture, Plant::ForeignFile, 0777, 0, true},
      {"log: own link, 1777", Use::Log, Plant::OwnLink, 01777, 0, false},
      {"log: directory owner's link, 1777", Use::Log, Plant::OwnerLink, 01777, kDirOwner, false},
      {"log: another user's link in a private directory", Use::Log, Plant::OwnerLink, 0755, 0, false},
      {"drop file: own link, read and written back, 1777", Use::DropRead, Plant::OwnLink, 01777, 0, false},
      {"drop file: directory owner's link, 0777", Use::DropWrite, Plant::OwnerLink, 0777, kDirOwner, false},
      {"error file: directory owner's link, 1777", Use::ErrorFile, Plant::OwnerLink, 01777, kDirOwner, false},
      {"capture: own link, 0777", Use::Capture, Plant::OwnLink, 0777, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SharedDirectory d;
    ASSERT_TRUE(d.Make(row));
    const std::string file = d.sys + "/" + FileOf(row.use);
    const std::string errStream = d.base / "stderr.txt";
    const auto targetBefore = StatOf(d.target);

    DoorOptions o;
    o.cwd = d.sys;
    o.env = {{"EZY", d.sys}};
    o.caller = CallerLine::Socket;
    // Headless, its lines on standard error, but for the capture, which needs the sysop's key.
    o.sysopTerminal = row.use == Use::Capture;
    o.stderrFile = errStream;
    DoorProcess door;
    ASSERT_TRUE(door.Start(o));
    int code = -2;
    // A refused log or drop file ends the door at its start, as the short drop file does.
    if (row.use == Use::ErrorFile || (row.refused && (row.use == Use::Log || row.use == Use::DropRead))) {
      code = door.Wait(kTimeout);
    } else {
      ASSERT_TRUE(door.WaitCallerText(kFirstPage, kTimeout)) << door.CallerBytes();
      if (row.use == Use::DropWrite) {
        ASSERT_TRUE(d.PlantNow(row));
      }
      if (row.use == Use::Capture) {
        door.SendSysop("\x1bs");
        if (!row.refused) {
          ASSERT_TRUE(door.WaitSysop([&](const TermView&) { return ReadText(d.target).find(kCaptureHeader) != std::string::npos; },
                                     kTimeout));
        }
      }
      if (!(row.use == Use::Capture && row.refused)) door.SendCaller("\x1b");
      code = door.Wait(kTimeout);
    }
    const std::string said = row.use == Use::Capture ? ScreenRun(door.SysopScreen()) : ReadText(errStream);
    const std::string errors = PathExists(d.sys + "/error.tk") ? ReadText(d.sys + "/error.tk") : "";

    if (row.refused) {
      const uid_t owner = kOther;
      const std::string why = row.plant == Plant::ForeignLink ? " is a link of user nobody (uid " : " belongs to user nobody (uid ";
      EXPECT_NE(said.find(file + why + std::to_string(owner) + ") in a directory others can write"), std::string::npos)
          << said;
      EXPECT_EQ(ReadBytes(d.secret), d.drop) << "the root-only file is as it was";
      if (row.plant == Plant::ForeignFile) {
        EXPECT_EQ(ReadText(file), "planted\n") << "the other user's file is not written";
      } else {
        EXPECT_TRUE(S_ISLNK(StatOf(file).st_mode));
      }
      switch (row.use) {
        case Use::Log:
          EXPECT_EQ(code, 0);
          EXPECT_NE(said.find("couldn't create logfile: "), std::string::npos) << said;
          break;
        case Use::ErrorFile:
          EXPECT_EQ(code, 5);
          EXPECT_NE(said.find("RuNTiMe eRRoR 005 aT "), std::string::npos) << said;
          break;
        default:
          EXPECT_EQ(code, 5);
          EXPECT_NE(errors.find("CODE:5@ACCESS ERROR (SHARE)\r\n"), std::string::npos) << errors;
      }
    } else {
      EXPECT_TRUE(S_ISLNK(StatOf(file).st_mode)) << "the link stays a link";
      const std::string written = ReadText(d.target);
      switch (row.use) {
        case Use::Log:
          EXPECT_EQ(code, 0);
          EXPECT_EQ(written.rfind("old\n", 0), 0u) << written;
          EXPECT_NE(written.find("Closing Session"), std::string::npos) << written;
          break;
        case Use::DropRead:
        case Use::DropWrite:
          EXPECT_EQ(code, 0);
          EXPECT_EQ(ReadBytes(d.target).size(), 1028u);
          EXPECT_NE(StatOf(d.target).st_ino, targetBefore.st_ino) << "the record was replaced through the link";
          EXPECT_EQ(StatOf(d.target).st_mode & 07777, 0644u);
          break;
        case Use::ErrorFile:
          EXPECT_EQ(code, 100);
          EXPECT_NE(written.find("CODE:100@READ ERROR\r\n"), std::string::npos) << written;
          break;
        case Use::Capture:
          EXPECT_EQ(code, 0);
          EXPECT_NE(written.find(kCaptureHeader), std::string::npos);
          break;
      }
      EXPECT_EQ(said.find("in a directory others can write"), std::string::npos) << said;
    }
  }
}

}  // namespace
