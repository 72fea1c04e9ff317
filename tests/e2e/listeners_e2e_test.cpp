// The installed launcher behind real listeners: sshd's ForceCommand with a real ssh client,
// and the README's inetd lines in openbsd-inetd with a real telnet client, each client in
// a tmux pane whose every byte is recorded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "real_clock.h"
#include "sample_system.h"
#include "shell_command.h"
#include "tmux_pane.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr int kTimeoutMs = 20000;

bool Has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Whether something listens on 127.0.0.1:port, from the kernel's table: a probing
// connection would be a call.
bool Listening(int port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream tcp("/proc/net/tcp");
  for (std::string line; std::getline(tcp, line);) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == "0A") return true;
  }
  return false;
}

bool WaitListening(int port) {
  for (const int64_t end = RealMs() + kTimeoutMs; RealMs() < end; poll(nullptr, 0, 20))
    if (Listening(port)) return true;
  return false;
}

// Waits until the file holds needle; its text then (or at the deadline).
std::string WaitForLog(const std::string& path, const std::string& needle) {
  std::string text;
  for (const int64_t end = RealMs() + kTimeoutMs; RealMs() < end; poll(nullptr, 0, 20)) {
    text = ReadText(path);
    if (Has(text, needle)) break;
  }
  return text;
}

// A daemon in the foreground in its own process group, its output in a file.
class Daemon {
 public:
  Daemon(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Daemon() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// A directory under /tmp that other users may enter: the door's DOS paths have 60
// characters at most, and the inetd caller's door runs as nobody.
class ShortTempDir {
 public:
  ShortTempDir() {
    std::string tmpl = "/tmp/vurirud-listen-XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    chmod(path_.c_str(), 0755);
  }
  ~ShortTempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The installed tree under a stage, as `make install` (prefix /usr/local) or the package
// (/usr) lays it out, and a system for it: a sample made by the installed sample maker,
// a guest's drop file, the installed settings file with this system's lines added.
struct Installed {
  Installed(const ShortTempDir& root, const std::string& prefix, const std::string& settings) {
    stage = root / "stage";
    lib = stage + prefix + "/lib/vurirud";
    install = RunCommand("DESTDIR='" + stage + "' '" CMAKE_BINARY "' --install '" BUILD_DIR "' --prefix " + prefix);
    ezy = root / "ezy";
    guest = root / "guest.drop";
    log = root / "node.log";
    made = RunCommand("'" + lib + "/vurirud-mksample' '" + ezy + "' --users 40 && '" + lib + "/vurirud-mksample' '" +
               root / "guest" + "' --users 0 --no-ctl --exitinfo 1 --comport 1 --baud 38400");
    fs::copy_file(root / "guest/exitinfo.1", guest);
    defaults = stage + "/etc/default/vurirud";
    std::ofstream(defaults, std::ios::app) << "EZY=" << ezy << "\nVURIRUD_DROP=" << guest << "\nVURIRUD_LOG=" << log
                                           << "\n" << settings;
    WriteText(log, "");
  }
  std::string stage, lib, ezy, guest, log, defaults;
  Command install, made;
};

// What no caller may receive: the launcher's and the door's own lines.
void ExpectNoLogText(const std::string& bytes) {
  for (const char* line : {"vurirud-node", "vurirud node", "Got Carrier", "FOUND", "Starting Session"})
    EXPECT_FALSE(Has(bytes, line)) << line << " reached the caller";
  EXPECT_EQ(Count(bytes, "version 0.20 - user list door"), 1u) << "the closing banner alone";
}

// A client in a tmux pane (80 x 25, UTF-8), its output recorded from the first byte.
class Client {
 public:
  Client(const std::string& command, const std::string& record)
      : record_(record), pane_(80, 25, "read go; " + command + "; echo CALL-ENDED; sleep 600") {
    pane_.Tmux("pipe-pane -t pane 'cat > " + record + "'");
    pane_.SendKeys("Enter");
  }
  const TmuxPane& pane() const { return pane_; }
  std::string Received() const { return ReadText(record_); }
  // The record counter at the side of the list: what follows "»" on its row.
  std::string Record() const {
    const std::string screen = pane_.Capture();
    const size_t at = screen.find("\u00BB");
    if (at == std::string::npos) return "";
    std::istringstream rest(screen.substr(at + 2, 12));
    std::string number;
    rest >> number;
    return number;
  }
  bool WaitRecord(const std::string& number) const {
    for (const int64_t end = RealMs() + kTimeoutMs; RealMs() < end; poll(nullptr, 0, 50))
      if (Record() == number) return true;
    return false;
  }

 private:
  std::string record_;
  TmuxPane pane_;
};

class Listeners : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the listeners run their callers as another user";
    ASSERT_TRUE(TmuxAvailable());
    setenv("LC_ALL", "C.UTF-8", 1);
  }
};

// sshd's ForceCommand runs the installed launcher for every session: the caller's pty is
// the line, in UTF-8; the door runs headless; nothing of the log reaches the screen.
TEST_F(Listeners, SshCallerGetsANodeOnItsPty) {
  for (const char* program : {"/usr/sbin/sshd", "ssh", "ssh-keygen"})
    ASSERT_TRUE(Have(program)) << program << " is not installed (make deps installs openssh-server)";
  // sshd keeps its unprivileged child's root there; the service would make it.
  fs::create_directories("/run/sshd");
  ShortTempDir root;
  // The file's telnet line is not an ssh caller's.
  Installed installed(root, "/usr", "VURIRUD_NODES=4-5\nVURIRUD_LOCKS=" + root / "locks" + "\nVURIRUD_LINE=telnet\n");
  ASSERT_EQ(installed.install.status, 0) << installed.install.out;
  ASSERT_EQ(installed.made.status, 0) << installed.made.out;
  for (const char* key : {"host_key", "client_key"})
    ASSERT_EQ(RunCommand("ssh-keygen -q -t ed25519 -N '' -f '" + root / key + "'").status, 0);
  fs::copy_file(root / "client_key.pub", root / "authorized_keys");

  const int port = FreeLoopbackPort();
  WriteText(root / "sshd_config",
            "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + root / "host_key" +
                "\nPidFile none\nAuthorizedKeysFile " + root / "authorized_keys" +
                "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                "PermitRootLogin prohibit-password\n"
                "Match User root\n"
                "  ForceCommand " + installed.lib + "/vurirud-node\n"
                "  SetEnv VURIRUD_DEFAULTS=" + installed.defaults + "\n");
  Daemon sshd({"/usr/sbin/sshd", "-D", "-e", "-f", root / "sshd_config"}, {}, root / "sshd.log");
  ASSERT_TRUE(WaitListening(port)) << ReadText(root / "sshd.log");

  const std::string ssh = "ssh -p " + std::to_string(port) + " -i " + root / "client_key" +
                          " -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=no"
                          " -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR root@127.0.0.1";
  Client client(ssh + " -tt", root / "received");
  ASSERT_TRUE(client.pane().Shows("\u2554\u2550\u2550\u2561 the users \u255E")) << client.pane().Capture()
                                                                                << ReadText(root / "sshd.log");
  ASSERT_TRUE(client.WaitRecord("1")) << client.pane().Capture();
  client.pane().SendKeys("NPage");
  EXPECT_TRUE(client.WaitRecord("16")) << "the next page\n" << client.pane().Capture();
  client.pane().SendKeys("Escape");
  ASSERT_TRUE(client.pane().Shows("CALL-ENDED")) << client.pane().Capture();

  const std::string received = client.Received();
  EXPECT_TRUE(Has(received, "\u2554\u2550\u2550\u2561")) << "the frame in UTF-8";
  EXPECT_FALSE(Has(received, "\xFF\xFB")) << "no telnet on ssh";
  ExpectNoLogText(received);
  const std::string log = WaitForLog(installed.log, "vurirud node 4: \u25A0 Got Carrier [PORT:1]");
  EXPECT_TRUE(Has(log, "vurirud-node: node 4 for 127.0.0.1\n")) << log;
  EXPECT_TRUE(Has(log, "vurirud node 4: \u25A0 Got Carrier [PORT:1]\n")) << log;
  EXPECT_FALSE(Has(log, "ignored")) << "every line of the installed file is a comment\n" << log;
  EXPECT_TRUE(Has(ReadText(installed.ezy + "/TKLOG.4"), "Closing Session"));

  // A session without a pty has no line to watch: the caller is told.
  const Command noTty = RunCommand(ssh + " -T </dev/null");
  EXPECT_EQ(noTty.out, "This BBS needs a terminal: please call with ssh -t.\r\n");
  EXPECT_TRUE(Has(WaitForLog(installed.log, "without a terminal"),
                  "vurirud-node: an ssh session without a terminal from 127.0.0.1 told and disconnected\n"));
  EXPECT_FALSE(PathExists(installed.ezy + "/TKLOG.5")) << "no door started";
}

// The inetd lines that the README gives, for the package and for `make install`, with
// the stage's paths, a high port and nobody as the nodes' account: the launcher finds the
// door beside it, makes its lock directory and takes the settings from the file.
TEST_F(Listeners, TheReadmesInetdLinesServeATelnetCaller) {
  ASSERT_TRUE(Have("/usr/sbin/inetd")) << "make deps installs openbsd-inetd";
  ASSERT_TRUE(Have("telnet"));
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);

  std::vector<std::string> lines;
  std::istringstream readme(ReadText(SOURCE_DIR "/README.md"));
  for (std::string line; std::getline(readme, line);)
    if (line.starts_with("    2323 stream tcp nowait bbs ")) lines.push_back(line.substr(4));
  ASSERT_EQ(lines.size(), 2u) << "the package's line and make install's";

  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::string prefix = Has(line, " /usr/local/") ? "/usr/local" : "/usr";
    ShortTempDir root;
    Installed installed(root, prefix, "VURIRUD_NODES=1-2\nVURIRUD_LOCKS=" + root / "run/vurirud" +
                                          "\nVURIRUD_LINE=telnet,utf8\n");
    ASSERT_EQ(installed.install.status, 0) << installed.install.out;
    ASSERT_EQ(installed.made.status, 0) << installed.made.out;
    // The system directory, the log and the lock directory's parent are the account's.
    fs::create_directories(root / "run");
    ASSERT_EQ(RunCommand("chown -R nobody '" + installed.ezy + "' '" + installed.log + "' '" + root / "run" + "'").status, 0);

    const int port = FreeLoopbackPort();
    std::string inetdLine = line;
    inetdLine.replace(0, 4, "127.0.0.1:" + std::to_string(port));
    inetdLine.replace(inetdLine.find(" bbs "), 5, " nobody ");
    inetdLine.replace(inetdLine.find(" " + prefix + "/"), prefix.size() + 1, " " + installed.stage + prefix);
    WriteText(root / "inetd.conf", inetdLine + "\n");
    Daemon inetd({"/usr/sbin/inetd", "-d", root / "inetd.conf"}, {"VURIRUD_DEFAULTS=" + installed.defaults},
                 root / "inetd.log");
    ASSERT_TRUE(WaitListening(port)) << ReadText(root / "inetd.log");

    Client client("telnet 127.0.0.1 " + std::to_string(port), root / "received");
    ASSERT_TRUE(client.pane().Shows("\u2554\u2550\u2550\u2561 the users \u255E"))
        << client.pane().Capture() << ReadText(root / "inetd.log") << ReadText(installed.log);
    ASSERT_TRUE(client.WaitRecord("1")) << client.pane().Capture();
    client.pane().SendKeys("Escape");
    ASSERT_TRUE(client.pane().Shows("Connection closed by foreign host.")) << client.pane().Capture();
    ExpectNoLogText(client.Received());

    const std::string log = WaitForLog(installed.log, "vurirud node 1: \u25A0 Got Carrier [PORT:1]");
    EXPECT_TRUE(Has(log, "vurirud-node: node 1\n")) << log;
    EXPECT_TRUE(Has(log, "vurirud node 1: \u25A0 Got Carrier [PORT:1]\n")) << log;
    EXPECT_FALSE(Has(log, "ignored")) << log;
    struct stat st {};
    ASSERT_EQ(stat((root / "run/vurirud").c_str(), &st), 0) << "the launcher made the lock directory";
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((installed.ezy + "/TKLOG.1").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid) << "the door ran as the line's user";
    EXPECT_TRUE(Has(ReadText(installed.ezy + "/TKLOG.1"), "Closing Session"));
  }
}

}  // namespace
