// The installed tree: `cmake --install` under DESTDIR with the package's prefix yields the
// files of the Debian package, and the door installed there passes its own integrity check,
// finds its screens beside itself and serves a caller from another directory. The package
// itself: lintian finds nothing wrong with it, and apt installs and purges it cleanly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "door_process.h"
#include "sample_system.h"
#include "shell_command.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr int kTimeoutMs = 20000;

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

// The paths that a dpkg-deb -c listing names, without "./", a directory's "/" or a link's
// target: "usr/bin/vurirud".
std::vector<std::string> PackagePaths(const std::string& listing) {
  std::vector<std::string> paths;
  for (const std::string& entry : PackageEntries(listing)) {
    std::string path = entry.substr(entry.find(" ./") + 3);
    if (const size_t link = path.find(" -> "); link != std::string::npos) path.resize(link);
    if (path.ends_with('/')) path.pop_back();
    paths.push_back(path);
  }
  return paths;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The gzip member's header stores neither a file name nor a time (gzip -n): the same text
// compresses to the same bytes.
bool GzipWithoutNameOrTime(const std::string& bytes) {
  constexpr unsigned char kName = 0x08;
  return bytes.size() > 10 && bytes.compare(0, 2, "\x1f\x8b") == 0 && (bytes[3] & kName) == 0 &&
         bytes.compare(4, 4, std::string(4, '\0')) == 0;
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
    install_ = RunCommand("DESTDIR='" + stage_ + "' '" CMAKE_BINARY "' --install '" BUILD_DIR "' --prefix /usr");
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  // cpack makes the package in DIR; *deb is its file.
  static void BuildPackage(const std::string& dir, std::string* deb) {
    const Command cpack = RunCommand("'" CPACK_BINARY "' --config '" BUILD_DIR "/CPackConfig.cmake' -B '" + dir + "'");
    ASSERT_EQ(cpack.status, 0) << cpack.out;
    std::string arch = RunCommand("dpkg --print-architecture").out;
    if (arch.ends_with('\n')) arch.pop_back();
    *deb = dir + "/vurirud_" VURIRUD_VERSION "_" + arch + ".deb";
    ASSERT_TRUE(PathExists(*deb)) << *deb << "\n" << cpack.out;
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
  std::string debFile;
  ASSERT_NO_FATAL_FAILURE(BuildPackage(*root_ / "pkg", &debFile));

  const Command contents = RunCommand("dpkg-deb -c '" + debFile + "'");
  ASSERT_EQ(contents.status, 0) << contents.out;
  const std::set<std::string> packaged = PackageEntries(contents.out);
  EXPECT_EQ(TreeEntries(stage_), packaged) << contents.out;
  for (const char* file : {"-rwxr-xr-x ./usr/lib/vurirud/vurirud", "-rw-r--r-- ./usr/lib/vurirud/TKUL.ANS",
                           "-rw-r--r-- ./usr/lib/vurirud/TXT/TKEKG.ANS",
                           "lrwxrwxrwx ./usr/bin/vurirud-mksample -> ../lib/vurirud/vurirud-mksample",
                           "-rw-r--r-- ./usr/share/man/man1/vurirud.1.gz",
                           "-rw-r--r-- ./usr/share/doc/vurirud/copyright",
                           "-rw-r--r-- ./usr/share/doc/vurirud/changelog.gz",
                           "-rw-r--r-- ./lib/systemd/system/vurirud.socket",
                           "-rw-r--r-- ./lib/systemd/system/vurirud@.service"})
    EXPECT_EQ(packaged.count(file), 1u) << file << "\n" << contents.out;

  // The shared libraries that the executables load are the package's dependencies: the C
  // run time alone, the C++ run time being linked in. A sanitizer build also loads the
  // sanitizers' run times and keeps libraries that a release build's link drops.
  const Command depends = RunCommand("dpkg-deb -f '" + debFile + "' Depends");
#ifdef VURIRUD_SANITIZED_BUILD
  const std::regex library(R"(libc6 \(>= [0-9.]+\)|lib[^c].*)");
#else
  const std::regex library(R"(libc6 \(>= [0-9.]+\))");
#endif
  std::istringstream list(depends.out.substr(0, depends.out.find('\n')));
  int libc = 0;
  for (std::string item; std::getline(list >> std::ws, item, ',');) {
    EXPECT_TRUE(std::regex_match(item, library)) << item << " in " << depends.out;
    libc += item.starts_with("libc6 ");
  }
  EXPECT_EQ(libc, 1) << depends.out;
  // The systemd units, where systemd looks and as examples, name where this prefix put
  // the launcher and the door.
  for (const char* dir : {"/lib/systemd/system/", "/usr/share/doc/vurirud/examples/systemd/"}) {
    const std::string service = ReadText(stage_ + dir + "vurirud@.service");
    EXPECT_NE(service.find("ExecStart=/usr/lib/vurirud/vurirud-node\n"), std::string::npos) << dir << service;
    EXPECT_EQ(service.find("\nEnvironment="), std::string::npos) << dir << "the settings are /etc/default/vurirud's";
  }

  // The copyright names LICENSE's holder and carries its text, paragraph marks and all.
  const std::string copyright = ReadText(stage_ + "/usr/share/doc/vurirud/copyright");
  const std::vector<std::string> license = Lines(ReadText(SOURCE_DIR "/LICENSE"));
  size_t notice = 0;
  while (notice < license.size() && !license[notice].starts_with("Copyright (c) ")) ++notice;
  ASSERT_LT(notice, license.size()) << "LICENSE has no copyright line";
  EXPECT_NE(copyright.find("\nCopyright: " + license[notice].substr(14) + "\n"), std::string::npos) << copyright;
  for (size_t i = notice + 2; i < license.size(); ++i)
    EXPECT_NE(copyright.find("\n " + (license[i].empty() ? std::string(".") : license[i]) + "\n"),
              std::string::npos)
        << "LICENSE line " << i + 1 << ": " << license[i] << "\n" << copyright;

  // The changelog's newest entry is this version's; compressed files are reproducible.
  const std::string changelog = stage_ + "/usr/share/doc/vurirud/changelog.gz";
  const Command newest = RunCommand("zcat '" + changelog + "' | head -n 1");
  EXPECT_EQ(newest.out, "vurirud (" VURIRUD_VERSION ") unstable; urgency=medium\n");
  for (const std::string& gz : {changelog, stage_ + "/usr/share/man/man1/vurirud.1.gz"})
    EXPECT_TRUE(GzipWithoutNameOrTime(ReadText(gz))) << gz;

  // The launcher's settings are a conffile, every line of it a comment; the lock
  // directory is made by systemd-tmpfiles for the account that runs the nodes.
  EXPECT_EQ(packaged.count("-rw-r--r-- ./etc/default/vurirud"), 1u) << contents.out;
  EXPECT_EQ(RunCommand("dpkg-deb --ctrl-tarfile '" + debFile + "' | tar -xOf - ./conffiles").out, "/etc/default/vurirud\n");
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
  ASSERT_EQ(RunCommand(install).status, 0);
  EXPECT_EQ(ReadText(stage + "/etc/default/vurirud"), ReadText(SOURCE_DIR "/contrib/default/vurirud"));
  WriteText(stage + "/etc/default/vurirud", "EZY=/srv/ezy\n");
  const Command again = RunCommand(install);
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(ReadText(stage + "/etc/default/vurirud"), "EZY=/srv/ezy\n");
  EXPECT_TRUE(PathExists(stage + "/usr/local/lib/tmpfiles.d/vurirud.conf"));
}


// lintian, Debian's own check of a package, finds no error and no warning in it beyond
// the overrides that the package ships, each with its reason, and none of those unused.
TEST_F(InstallTree, LintianFindsNoErrorOrWarning) {
  if (!Have("lintian") || !Have("dpkg-deb")) GTEST_SKIP() << "lintian is not installed";
  std::string deb;
  ASSERT_NO_FATAL_FAILURE(BuildPackage(*root_ / "pkg", &deb));
  const Command lint = RunCommand("lintian --display-info --show-overrides --fail-on error,warning --tag-display-limit 0 '" +
                             deb + "'");
  std::vector<std::string> faults;
  for (const std::string& line : Lines(lint.out))
    if (line.starts_with("E: ") || line.starts_with("W: ") || line.find(" unused-override") != std::string::npos ||
        line.find(" mismatched-override") != std::string::npos)
      faults.push_back(line);
  EXPECT_TRUE(faults.empty()) << lint.out;
  EXPECT_EQ(lint.status, 0) << lint.out;

  // Every override has its reason: comment lines right above it, after a blank line or
  // another override (the comment at the file's head is the file's own). The package
  // ships the file exactly when it overrides anything.
  const std::vector<std::string> overrides = Lines(ReadText(SOURCE_DIR "/cmake/lintian-overrides"));
  const auto blank = [](const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; };
  int count = 0;
  for (size_t i = 0; i < overrides.size(); ++i) {
    if (blank(overrides[i]) || overrides[i].starts_with('#')) continue;
    ++count;
    size_t reason = i;
    while (reason > 0 && overrides[reason - 1].starts_with('#')) --reason;
    EXPECT_TRUE(reason < i && reason > 0) << "override without a reason of its own above it: " << overrides[i];
  }
  const Command contents = RunCommand("dpkg-deb -c '" + deb + "'");
  EXPECT_EQ(contents.out.find(" ./usr/share/lintian/overrides/vurirud\n") != std::string::npos, count > 0)
      << contents.out;
}

// What `apt install ./vurirud_*.deb` and `apt purge vurirud` do to this machine. Installed,
// the package's units pass systemd-analyze verify (the launcher and the door where they
// name them), none is enabled, and the door runs; purged, not one of its files is left,
// nor what its tmpfiles entries make, nor dpkg's record of it. A package already on the
// machine is left alone. ctest runs this file's tests under the lock installed_package,
// which every test that installs the package takes.
TEST_F(InstallTree, AptInstallsAndPurgesThePackageCleanly) {
  if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
  if (!Have("apt-get") || !Have("dpkg-deb")) GTEST_SKIP() << "apt-get or dpkg-dev is not installed";
  const auto installed = [] {
    const Command state = RunCommand("dpkg-query -W -f='${db:Status-Status}' vurirud");
    return state.status == 0 && state.out != "not-installed";
  };
  if (installed()) GTEST_SKIP() << "vurirud is installed on this machine already: left alone";
  ASSERT_EQ(install_.status, 0) << install_.out;

  const std::string pkg = *root_ / "pkg";
  std::string deb;
  ASSERT_NO_FATAL_FAILURE(BuildPackage(pkg, &deb));
  // apt reads the file as its own unprivileged user where it can.
  chmod((*root_ / "").c_str(), 0755);
  chmod(pkg.c_str(), 0755);
  const Command contents = RunCommand("dpkg-deb -c '" + deb + "'");
  ASSERT_EQ(contents.status, 0) << contents.out;

  // What is there before: the package's paths (directories like /usr among them), the
  // paths that its tmpfiles entries name, the units enabled in /etc.
  std::map<std::string, bool> files, made;
  for (const std::string& path : PackagePaths(contents.out)) {
    files["/" + path] = Exists("/" + path);
    if (!path.starts_with("usr/lib/tmpfiles.d/") || !path.ends_with(".conf")) continue;
    for (const std::string& line : Lines(ReadText(stage_ + "/" + path))) {
      std::istringstream fields(line);
      std::string type, target;
      if (fields >> type >> target && !type.starts_with('#')) made[target] = Exists(target);
    }
  }
  const auto enabled = [] {
    std::set<std::string> links;
    std::error_code ec;
    for (fs::recursive_directory_iterator it("/etc/systemd/system", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with("vurirud")) links.insert(it->path());
    return links;
  };
  const std::set<std::string> enabledBefore = enabled();

  // From here on the package is purged however the test ends.
  struct Purge {
    bool done = false;
    ~Purge() {
      if (!done) RunCommand("DEBIAN_FRONTEND=noninteractive apt-get purge -y -o DPkg::Lock::Timeout=60 vurirud");
    }
  } purge;
  const std::string apt = "DEBIAN_FRONTEND=noninteractive apt-get -y -o DPkg::Lock::Timeout=60 ";
  const Command add = RunCommand(apt + "install --no-install-recommends '" + deb + "'");
  ASSERT_EQ(add.status, 0) << add.out;
  ASSERT_TRUE(installed()) << add.out;
  for (const auto& [path, existed] : files) EXPECT_TRUE(Exists(path)) << path << " is not installed";
  EXPECT_EQ(enabled(), enabledBefore) << "the package enabled a unit";
  const Command version = RunCommand("/usr/bin/vurirud --version");
  EXPECT_EQ(version.out, "ZADIDIVORAZI version " VURIRUD_VERSION " - user list door, (c) 2026 vurirud team\n");

  if (Have("systemd-analyze")) {
    const Command verify =
        RunCommand("systemd-analyze verify /lib/systemd/system/vurirud.socket /lib/systemd/system/vurirud@.service");
    std::vector<std::string> said;
    for (const std::string& line : Lines(verify.out))
      if (line.find("vurirud") != std::string::npos) said.push_back(line);
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_TRUE(said.empty()) << verify.out;
  }

  const Command remove = RunCommand(apt + "purge vurirud");
  ASSERT_EQ(remove.status, 0) << remove.out;
  purge.done = true;
  EXPECT_FALSE(installed()) << remove.out;
  for (const std::map<std::string, bool>* paths : {&files, &made})
    for (const auto& [path, existed] : *paths)
      EXPECT_EQ(Exists(path), existed) << path << (existed ? " went with the package" : " is left behind");
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/var/lib/dpkg/info", ec))
    EXPECT_FALSE(e.path().filename().string().starts_with("vurirud.")) << e.path() << " is left behind";
  EXPECT_EQ(enabled(), enabledBefore);
}

TEST_F(InstallTree, TheInstalledDoorServesACallerFromAnyDirectory) {
  ASSERT_EQ(install_.status, 0) << install_.out;
  const std::string door = stage_ + "/usr/bin/vurirud";
  const Command version = RunCommand("'" + door + "' --version");
  EXPECT_EQ(version.out, "ZADIDIVORAZI version " VURIRUD_VERSION " - user list door, (c) 2026 vurirud team\n");

  // The installed sample maker takes the idle monitor's backdrop from beside itself.
  const std::string ezy = *root_ / "ezy";
  fs::create_directories(ezy);
  const Command sample =
      RunCommand("'" + stage_ + "/usr/bin/vurirud-mksample' '" + ezy + "' --users 20 --exitinfo 1 --comport 1 --baud 38400");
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
