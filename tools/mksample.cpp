// Writes a sample Ezycom system directory: CONFIG.EZY, CONSTANT.EZY, USERS.BBS and
// USERSEXT.BBS with any number of users, an optional drop file and pelvor.ctl, and the idle
// monitor's backdrop TXT/TKEKG.ANS (from the --screens directory, else from beside this
// program, where the build installs the screens). The record layouts come from the door's
// own definitions.
//
//   mksample DIR [--users N] [--seed N] [--exitinfo NODE] [--baud N] [--comport N]
//                [--timeleft N] [--security N] [--opaque] [--screens DIR] [--no-ctl] | --help
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ezycom/config.h"
#include "platform/dos/dos_path.h"
#include "startup/session.h"
#include "userlist/user_records.h"

namespace {

// Alias picks from this list and from kSecond with rng() % 15, so each has to keep at least 15
// entries; one added past that is never picked until the divisor grows too.
const char* const kFirst[] = {"Dark", "Neon", "Silent", "Crimson", "Lazy", "Iron", "Cyber", "Lost",
                              "Electric", "Phantom", "Rusty", "Velvet", "Midnight", "Acid", "Frozen"};
const char* const kSecond[] = {"Rider", "Byte", "Wolf", "Modem", "Hacker", "Sysop", "Knight", "Pixel",
                               "Ghost", "Raven", "Dragon", "Cowboy", "Lurker", "Wizard", "Zero"};
// Indexed with rng() % 15 in main, so the list must not fall below 15 entries. Their lengths
// differ on purpose of the field: 4 characters in Wien, 25 in the longest.
const char* const kCities[] = {"Ljubljana", "Maribor", "Koper", "Celje", "Kranj", "Novo Mesto",
                               "Helsinki", "Berlin", "Amsterdam", "Portland", "Austin",
                               "San Francisco Bay Area CA", "Wien", "Graz", "Trieste"};
// Picked with rng() % 10 for users after the first. The values run up to 65535, the largest a
// uint16_t holds.
const uint16_t kLevels[] = {10, 20, 50, 100, 255, 1000, 5000, 10000, 60000, 65535};

// N comes from the image's type, so exactly one record's bytes are written and the caller passes
// no size. An existing file is replaced.
template <size_t N>
bool WriteImage(const std::string& path, const RecordImage<N>& image) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), N);
  return static_cast<bool>(out);
}

// The tests run in order and the first match wins: user 5 gets the long alias ending in 5, user 3
// the lowercase one, and user 107, which fits both, the long one. User 9 gets two random words and
// " 9", since 9 % 7 is 2. The fixed names draw nothing from rng, so moving a case shifts the
// random values of the users after it. Aliases may repeat: users 3 and 16 share one.
std::string Alias(std::mt19937& rng, int n) {
  if (n == 0) return "Sysop Of The Sample";
  if (n % 17 == 5) return "The Incredibly Long Alias Of Doom " + std::to_string(n % 10);  // 35
  if (n % 13 == 3) return "lowercase lenny";
  std::string a = std::string(kFirst[rng() % 15]) + " " + kSecond[rng() % 15];
  if (n % 7 == 2) a += " " + std::to_string(n);
  return a;
}

// The defaults and ranges given here are repeated by hand from main's initial values and its
// option table; change them together.
constexpr char kUsage[] =
    "usage: vurirud-mksample DIR [options]\n"
    "Writes a sample Ezycom system into DIR (made when missing): CONFIG.EZY (the user base\n"
    "path is DIR, at most 60 characters in DOS form; inactivity 10 minutes; the sysop's key\n"
    "texts), CONSTANT.EZY (the sysop's name, alias and location), USERS.BBS and USERSEXT.BBS,\n"
    "pelvor.ctl with a [VURIRUD] section, and TXT/TKEKG.ANS, the idle monitor's backdrop.\n"
    "\n"
    "  --users N        users in USERS.BBS and USERSEXT.BBS (default 100; the first is the sysop)\n"
    "  --seed N         seed of the made-up aliases, levels, places and counters (default 1997)\n"
    "  --exitinfo NODE  also the drop file exitinfo.NODE (0 to 255): a caller \"Sample Caller\"\n"
    "  --baud N         the drop file's baud rate, 0 to 65535 (default 0: a local caller)\n"
    "  --comport N      the drop file's COM port, 0 to 255 (default 0; 1 for FOSSIL_COM1)\n"
    "  --timeleft N     the drop file's minutes left, 0 to 65535 (default 60)\n"
    "  --security N     the drop file's security level, 0 to 65535 (default 100)\n"
    "  --opaque         the drop file's other bytes a pattern instead of zeros\n"
    "  --screens DIR    the screens' directory: PATH.ANS in pelvor.ctl (at most 60 characters\n"
    "                   in DOS form), and where TXT/TKEKG.ANS is copied from (default: beside\n"
    "                   this program, where it is installed with the screens)\n"
    "  --no-ctl         no pelvor.ctl\n"
    "  --help           this text\n";

// Returns the exit status for a request that can't be carried out, so main can write "return
// Refuse(...)". Failed writes end with 1 instead.
int Refuse(const std::string& why) {
  std::fprintf(stderr, "vurirud-mksample: %s\n", why.c_str());
  return 2;
}

// A whole decimal number from low to high, else false.
bool ParseNumber(const std::string& text, long low, long high, int& value) {
  // Nine digits at most keep the number within 999999999, which fits a 32-bit long and int, so
  // strtol can't overflow. Signs and blanks are refused, and leading zeros count towards the nine.
  // On failure value keeps what it had.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long n = std::strtol(text.c_str(), nullptr, 10);
  if (n < low || n > high) return false;
  value = static_cast<int>(n);
  return true;
}

// The DOS form of a host directory, with its closing backslash.
std::string DosDirectory(const std::string& dir) {
  std::error_code ec;
  // Works on the text of the path, so the directory need not exist yet: main calls this before
  // making it. "a/./b/" under /home becomes /home/a/b, while the root keeps its single slash.
  std::string absolute = std::filesystem::absolute(dir, ec).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  std::string dos = plat::DosFormOfHostPath(absolute);
  // The emptiness test has to come first, as back() needs at least one character. The added
  // backslash counts towards the field limits main checks.
  if (dos.empty() || dos.back() != '\\') dos += '\\';
  return dos;
}

}  // namespace

int main(int argc, char** argv) {
  // A node of -1 means no drop file; the option accepts 0 to 255, so the command line can't
  // produce it.
  int users = 100, seed = 1997, node = -1, baud = 0, comport = 0, timeleft = 60, security = 100;
  bool opaque = false, ctl = true;
  std::string dir, screens;
  struct NumberOption {
    const char* name;
    int* value;
    long low, high;
  };
  // Each row ties an option to the variable it fills and its accepted range. The casts to uint8_t
  // and uint16_t further down rely on these upper bounds.
  const NumberOption numbers[] = {{"--users", &users, 0, 1000000},  {"--seed", &seed, 0, 999999999},
                                  {"--exitinfo", &node, 0, 255},    {"--baud", &baud, 0, 65535},
                                  {"--comport", &comport, 0, 255},  {"--timeleft", &timeleft, 0, 65535},
                                  {"--security", &security, 0, 65535}};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const NumberOption* number = nullptr;
    for (const NumberOption& option : numbers)
      if (a == option.name) number = &option;
    // Acts as soon as it is reached, so a bad argument before it is still refused first, and no
    // directory is needed.
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (number != nullptr) {
      // The bounds test must precede the read of argv[i + 1]. ParseNumber stores the value itself;
      // the loop then skips the argument it used.
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], number->low, number->high, *number->value))
        return Refuse(a + " needs a number from " + std::to_string(number->low) + " to " +
                      std::to_string(number->high));
      ++i;
    } else if (a == "--screens") {
      if (i + 1 >= argc) return Refuse("--screens needs a directory");
      screens = argv[++i];
    } else if (a == "--opaque") {
      opaque = true;
    } else if (a == "--no-ctl") {
      ctl = false;
    } else if (a.starts_with("-")) {
      return Refuse("unknown option " + a + " (--help lists them)");
    } else if (dir.empty()) {
      dir = a;
    } else {
      return Refuse("one directory only: " + dir + " or " + a);
    }
  }
  if (dir.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The configuration names the user base by its full DOS path, in a field of 60
  // characters: a longer one would be cut and name no directory.
  const std::string dosDir = DosDirectory(dir);
  // Checked before anything is created, so a refused path leaves no directory behind.
  if (dosDir.size() > ConfigField::UserBasePath.capacity)
    return Refuse("the user base path " + dosDir + " has " + std::to_string(dosDir.size()) +
                  " characters, more than the 60 that CONFIG.EZY holds: choose a shorter directory");
  const std::string dosScreens = screens.empty() ? "" : DosDirectory(screens);
  if (dosScreens.size() > ConfigField::ScreenPath.capacity)
    return Refuse("the screens' path " + dosScreens + " has " + std::to_string(dosScreens.size()) +
                  " characters, more than the 60 that PATH.ANS may have");
  std::error_code ec;
  // The result is judged by ec, because create_directories also returns false when the directory
  // already exists.
  std::filesystem::create_directories(dir, ec);
  if (ec) return Refuse("cannot make " + dir + ": " + ec.message());
  // One generator serves all users in turn, so the order of the draws is part of the result: with
  // the same seed, a run with 10 users starts with the same records as a run with 5.
  std::mt19937 rng(static_cast<unsigned>(seed));

  SystemConfigImage config;
  config.Set(ConfigField::UserBasePath, dosDir);
  config.Set(ConfigField::InactivityMinutes, uint8_t{10});
  config.Set(ConfigField::DirectVideo, uint8_t{1});
  for (int n = 1; n <= 6; ++n)
    config.Set(ConfigField::AltKeyText(n), "\x1b[1;33mAlt-F" + std::to_string(n) + " says hello\x1b[0m\r\n");
  for (int n = 1; n <= 10; ++n)
    config.Set(ConfigField::CtrlKeyText(n), "Ctrl-F" + std::to_string(n) + ": the sysop is here\r\n");

  SystemConstantsImage constants;
  constants.Set(ConstantsField::SysopName, "Sample Sysop   ");
  constants.Set(ConstantsField::SysopAlias, "The Sample Sysop");
  constants.Set(ConstantsField::SysopLocation, "Ljubljana");

  std::vector<uint8_t> usersBytes, extBytes;
  for (int n = 0; n < users; ++n) {
    UsersRecord u;
    UsersExtRecord x;
    // Noise goes in first and the known fields are set over it, so bytes no Set touches stay
    // random. Filling afterwards would wipe the fields.
    for (auto& b : u.bytes) b = static_cast<uint8_t>(rng());
    for (auto& b : x.bytes) b = static_cast<uint8_t>(rng());
    u.Set(UsersField::Handle, Alias(rng, n));
    // The first user gets the top level without a draw from rng.
    u.Set(UsersField::SecurityLevel, n == 0 ? uint16_t{65535} : kLevels[rng() % 10]);
    x.Set(UsersExtField::Location, kCities[rng() % 15]);
    // Days stop at 28 so that every month has them; years run from 1994 to 2001. The braces
    // evaluate left to right, which fixes the order of the draws.
    x.Set(UsersExtField::LastCall,
          PackDosDate({static_cast<uint16_t>(1994 + rng() % 8), static_cast<uint16_t>(1 + rng() % 12),
                       static_cast<uint16_t>(1 + rng() % 28), static_cast<uint16_t>(rng() % 24),
                       static_cast<uint16_t>(rng() % 60), 0}));
    x.Set(UsersExtField::TimesCalled, static_cast<uint16_t>(rng() % 5000));
    x.Set(UsersExtField::Uploads, static_cast<uint16_t>(rng() % 2000));
    x.Set(UsersExtField::Downloads, static_cast<uint16_t>(rng() % 9000));
    x.Set(UsersExtField::UploadK, static_cast<int32_t>(rng() % 3000000));
    x.Set(UsersExtField::DownloadK, static_cast<int32_t>(rng() % 9000000));
    // Both buffers grow by one record per turn, so the same position in the two files belongs to
    // the same user.
    usersBytes.insert(usersBytes.end(), u.bytes.begin(), u.bytes.end());
    extBytes.insert(extBytes.end(), x.bytes.begin(), x.bytes.end());
  }

  bool ok = WriteImage(dir + "/CONFIG.EZY", config) && WriteImage(dir + "/CONSTANT.EZY", constants);
  // The temporary stream closes at the end of the statement. With --users 0 the buffer is empty
  // and so is the file.
  std::ofstream(dir + "/USERS.BBS", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(usersBytes.data()), static_cast<std::streamsize>(usersBytes.size()));
  std::ofstream(dir + "/USERSEXT.BBS", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(extBytes.data()), static_cast<std::streamsize>(extBytes.size()));

  if (node >= 0) {
    SessionRecordImage rec;
    // The pattern wraps at a byte: index 0 gives 3, index 36 gives 255, index 37 gives 6. It must
    // be laid down before the Set calls, which overwrite their own fields.
    if (opaque)
      for (size_t i = 0; i < rec.bytes.size(); ++i) rec.bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    using namespace ExitInfo;
    rec.Set(BaudRate, static_cast<uint16_t>(baud));
    rec.Set(ComPort, static_cast<uint8_t>(comport));
    rec.Set(UserName, "Caller McCallface");
    rec.Set(Handle, "Sample Caller");
    rec.Set(Password, "secret");
    rec.Set(SecurityLevel, static_cast<uint16_t>(security));
    rec.Set(Location, "Maribor");
    rec.Set(TimeLeft, static_cast<uint16_t>(timeleft));
    rec.Set(TimeOn, int32_t{0});
    rec.Set(CarrierDrops, int32_t{0});
    // The same span as TimeLeft, in seconds: 60 minutes give 3600, and the largest, 65535, gives
    // 3932100, well within int32_t.
    rec.Set(SecondsRemaining, static_cast<int32_t>(timeleft * 60));
    rec.Set(BirthYear, uint16_t{1975});
    rec.Set(BirthMonth, uint8_t{6});
    rec.Set(BirthDay, uint8_t{15});
    ok = ok && WriteImage(dir + "/exitinfo." + std::to_string(node), rec);
  }
  if (ctl) {
    std::ofstream out(dir + "/pelvor.ctl", std::ios::binary | std::ios::trunc);
    // Another section comes first with its own PATH.ANS, so a reader that ignores section names
    // would pick up C:\NOWHERE. Binary mode keeps the line ends as written.
    out << "; control file of the sample system\r\n[OTHERTOOL]\r\nPATH.ANS C:\\NOWHERE\r\n[END]\r\n";
    out << "[VURIRUD]\r\n";
    if (!screens.empty())
      out << "PATH.ANS " << dosScreens << "\r\n";
    out << "[END]\r\n";
  }
  {
    // The link names the running program itself, so the lookup doesn't depend on how or from where
    // it was started.
    std::filesystem::path from = screens.empty()
                                     ? std::filesystem::read_symlink("/proc/self/exe", ec).parent_path()
                                     : std::filesystem::path(screens);
    from /= "TXT/TKEKG.ANS";
    // A missing backdrop is passed over without an error; a copy that fails clears ok.
    if (std::filesystem::is_regular_file(from, ec)) {
      // copy_file makes no directories, so TXT has to exist first.
      std::filesystem::create_directories(dir + "/TXT", ec);
      ok = ok && std::filesystem::copy_file(from, dir + "/TXT/TKEKG.ANS",
                                            std::filesystem::copy_options::overwrite_existing, ec);
    }
  }
  if (!ok) {
    std::fprintf(stderr, "mksample: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
