// The installed tree: `cmake --install` under DESTDIR with the package's prefix yields the
// files of the Debian package, and the door installed there passes its own integrity check,
// finds its screens beside itself and serves a caller from another directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "door_process.h"
#include "sample_system.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr int kTimeoutMs = 20000;

struct Command {
  int status = -1;
  std::string out;
};

Command Shell(const std::string& command) {
  Command result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), pipe)) > 0;) result.out.append(buf.data(), n);
  result.status = pclose(pipe);
  return result;
}

bool Have(const std::string& program) { return Shell("command -v " + program).status == 0; }

// "mode path" per entry, as dpkg-deb -c names them: "./usr/bin/" for a directory,
// "./usr/bin/vurirud -> ../lib/vurirud/vurirud" for a symlink.
std::set<std::string> TreeEntries(const std::string& root) {
  std::set<std::string> entries;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    std::string name = "./" + e.path().lexically_relative(root).string();
    struct stat st{};
    lstat(e.path().c_str(), &st);
    char type = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : '-';
    if (type == 'd') name += "/";
    if (type == 'l') name += " -> " + fs::read_symlink(e.path()).string();
    // The permission bits only; a symlink's are always rwxrwxrwx.
    const unsigned mode = type == 'l' ? 0777 : st.st_mode & 0777;
    std::string perms(1, type);
    for (int bit = 8; bit >= 0; --bit) perms += (mode >> bit & 1) ? "rwx"[(8 - bit) % 3] : '-';
    entries.insert(perms + " " + name);
  }
  return entries;
}

std::set<std::string> PackageEntries(const std::string& listing) {
  std::set<std::string> entries;
  size_t start = 0;
  for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = listing.substr(start, end - start);
    const size_t name = line.find(" ./");
    if (name == std::string::npos || line.ends_with(" ./")) continue;
    entries.insert(line.substr(0, 10) + line.substr(name));
  }
  return entries;
}

// A directory under /tmp: the screens' directory is a configuration field of 60
// characters, which the build tree's deep paths would overflow.
class ShortTempDir {
 public:
  ShortTempDir() {
    std::string tmpl = "/tmp/vurirud-install-XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ShortTempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class InstallTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new ShortTempDir;
    stage_ = *root_ / "stage";
    install_ = Shell("DESTDIR='" + stage_ + "' '" CMAKE_BINARY "' --install '" BUILD_DIR "' --prefix /usr");
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  static ShortTempDir* root_;
  static std::string stage_;
  static Command install_;
};

ShortTempDir* InstallTree::root_ = nullptr;
std::string InstallTree::stage_;
Command InstallTree::install_;

TEST_F(InstallTree, InstallsTheFilesOfThePackage) {
  if (!Have("dpkg-deb") || !Have("dpkg-shlibdeps")) GTEST_SKIP() << "dpkg-dev is not installed";
  ASSERT_EQ(install_.status, 0) << install_.out;
  const std::string pkg = *root_ / "pkg";
  const Command cpack = Shell("'" CPACK_BINARY "' --config '" BUILD_DIR "/CPackConfig.cmake' -B '" + pkg + "'");
  ASSERT_EQ(cpack.status, 0) << cpack.out;
  const std::string deb = pkg + "/vurirud_" VURIRUD_VERSION "_" + Shell("dpkg --print-architecture").out;
  const std::string debFile = deb.substr(0, deb.size() - 1) + ".deb";  // without the line end
  ASSERT_TRUE(PathExists(debFile)) << debFile << "\n" << cpack.out;

  const Command contents = Shell("dpkg-deb -c '" + debFile + "'");
  ASSERT_EQ(contents.status, 0) << contents.out;
  const std::set<std::string> packaged = PackageEntries(contents.out);
  EXPECT_EQ(TreeEntries(stage_), packaged) << contents.out;
  for (const char* file : {"-rwxr-xr-x ./usr/lib/vurirud/vurirud", "-rw-r--r-- ./usr/lib/vurirud/TKUL.ANS",
                           "-rw-r--r-- ./usr/lib/vurirud/TXT/TKEKG.ANS",
                           "lrwxrwxrwx ./usr/bin/vurirud-mksample -> ../lib/vurirud/vurirud-mksample",
                           "-rw-r--r-- ./usr/share/man/man1/vurirud.1.gz"})
    EXPECT_EQ(packaged.count(file), 1u) << file << "\n" << contents.out;

  // The shared libraries that the door loads are the package's dependencies.
  const Command depends = Shell("dpkg-deb -f '" + debFile + "' Depends");
  for (const char* library : {"libc6"})
    EXPECT_NE(depends.out.find(library), std::string::npos) << depends.out;
  // The systemd examples name where this prefix put the launcher and the door.
  const std::string service =
      ReadText(stage_ + "/usr/share/doc/vurirud/examples/systemd/vurirud@.service");
  EXPECT_NE(service.find("ExecStart=/usr/lib/vurirud/vurirud-node\n"), std::string::npos) << service;
  EXPECT_EQ(service.find("\nEnvironment="), std::string::npos) << "the settings are /etc/default/vurirud's";

  // The launcher's settings are a conffile, every line of it a comment; the lock
  // directory is made by systemd-tmpfiles for the account that runs the nodes.
  EXPECT_EQ(packaged.count("-rw-r--r-- ./etc/default/vurirud"), 1u) << contents.out;
  EXPECT_EQ(Shell("dpkg-deb --ctrl-tarfile '" + debFile + "' | tar -xOf - ./conffiles").out, "/etc/default/vurirud\n");
  const std::string defaults = ReadText(stage_ + "/etc/default/vurirud");
  for (const char* setting : {"\n#EZY=\n", "\n#VURIRUD_NODES=1\n", "\n#VURIRUD_LOCKS=/run/vurirud\n",
                              "\n#VURIRUD_LINE=telnet\n", "\n#VURIRUD_DROP=\n", "\n#VURIRUD_LOG=\n", "\n#VURIRUD_COM=1\n"})
    EXPECT_NE(defaults.find(setting), std::string::npos) << setting;
  for (size_t at = 0; at < defaults.size(); at = defaults.find('\n', at) + 1)
    EXPECT_TRUE(defaults[at] == '#' || defaults[at] == '\n') << defaults.substr(at, defaults.find('\n', at) - at);
  const std::string tmpfiles = ReadText(stage_ + "/usr/lib/tmpfiles.d/vurirud.conf");
  EXPECT_NE(tmpfiles.find("\nd /run/vurirud 0755 bbs - -\n"), std::string::npos) << tmpfiles;
}

// An install over a system whose settings the sysop has edited keeps them.
TEST_F(InstallTree, InstallingAgainKeepsTheSettingsFile) {
  ASSERT_EQ(install_.status, 0) << install_.out;
  const std::string stage = *root_ / "again";
  const std::string install = "DESTDIR='" + stage + "' '" CMAKE_BINARY "' --install '" BUILD_DIR "' --prefix /usr/local";
  ASSERT_EQ(Shell(install).status, 0);
  EXPECT_EQ(ReadText(stage + "/etc/default/vurirud"), ReadText(SOURCE_DIR "/contrib/default/vurirud"));
  WriteText(stage + "/etc/default/vurirud", "EZY=/srv/ezy\n");
  const Command again = Shell(install);
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(ReadText(stage + "/etc/default/vurirud"), "EZY=/srv/ezy\n");
  EXPECT_TRUE(PathExists(stage + "/usr/local/lib/tmpfiles.d/vurirud.conf"));
}

TEST_F(InstallTree, TheInstalledDoorServesACallerFromAnyDirectory) {
  ASSERT_EQ(install_.status, 0) << install_.out;
  const std::string door = stage_ + "/usr/bin/vurirud";
  const Command version = Shell("'" + door + "' --version");
  EXPECT_EQ(version.out, "ZADIDIVORAZI version " VURIRUD_VERSION " - user list door, (c) 2026 vurirud team\n");

  // The installed sample maker takes the idle monitor's backdrop from beside itself.
  const std::string ezy = *root_ / "ezy";
  fs::create_directories(ezy);
  const Command sample =
      Shell("'" + stage_ + "/usr/bin/vurirud-mksample' '" + ezy + "' --users 20 --exitinfo 1 --comport 1 --baud 38400");
  ASSERT_EQ(sample.status, 0) << sample.out;
  EXPECT_EQ(ReadText(ezy + "/TXT/TKEKG.ANS"), ReadText(SOURCE_DIR "/screens/TXT/TKEKG.ANS"));

  // Started through the bin symlink with the working directory elsewhere: the stripped
  // door passes its check and sends the list's frame from its own directory.
  const std::string elsewhere = *root_ / "elsewhere";
  fs::create_directories(elsewhere);
  DoorOptions options;
  options.binary = door;
  options.cwd = elsewhere;
  options.env = {{"EZY", ezy}};
  options.caller = CallerLine::Socket;
  DoorProcess process;
  ASSERT_TRUE(process.Start(options));
  const std::string frame = ReadText(SOURCE_DIR "/screens/TKUL.ANS");
  ASSERT_TRUE(process.WaitCaller(
      [&](const std::string& bytes) {
        return bytes.find(frame) != std::string::npos || process.SysopScreen().Contains("INFECTED");
      },
      kTimeoutMs))
      << process.SysopScreen().ScreenText();
  ASSERT_FALSE(process.SysopScreen().Contains("INFECTED"));
  process.SendCaller("\x1b");
  EXPECT_EQ(process.Wait(kTimeoutMs), 0);
  EXPECT_NE(ReadText(ezy + "/TKLOG.1").find("Closing Session"), std::string::npos);
}

}  // namespace
