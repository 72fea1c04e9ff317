// Writes a sample Ezycom system directory: CONFIG.EZY, CONSTANT.EZY, USERS.BBS and
// USERSEXT.BBS with any number of users, an optional drop file and pelvor.ctl, and the idle
// monitor's backdrop TXT/TKEKG.ANS (from the --screens directory, else from beside this
// program, where the build installs the screens). The record layouts come from the door's
// own definitions.
//
//   mksample DIR [--users N] [--seed N] [--exitinfo NODE] [--baud N] [--comport N]
//                [--timeleft N] [--security N] [--opaque] [--screens DIR] [--no-ctl]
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

const char* const kFirst[] = {"Dark", "Neon", "Silent", "Crimson", "Lazy", "Iron", "Cyber", "Lost",
                              "Electric", "Phantom", "Rusty", "Velvet", "Midnight", "Acid", "Frozen"};
const char* const kSecond[] = {"Rider", "Byte", "Wolf", "Modem", "Hacker", "Sysop", "Knight", "Pixel",
                               "Ghost", "Raven", "Dragon", "Cowboy", "Lurker", "Wizard", "Zero"};
const char* const kCities[] = {"Ljubljana", "Maribor", "Koper", "Celje", "Kranj", "Novo Mesto",
                               "Helsinki", "Berlin", "Amsterdam", "Portland", "Austin",
                               "San Francisco Bay Area CA", "Wien", "Graz", "Trieste"};
const uint16_t kLevels[] = {10, 20, 50, 100, 255, 1000, 5000, 10000, 60000, 65535};

template <size_t N>
bool WriteImage(const std::string& path, const RecordImage<N>& image) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), N);
  return static_cast<bool>(out);
}

std::string Alias(std::mt19937& rng, int n) {
  if (n == 0) return "Sysop Of The Sample";
  if (n % 17 == 5) return "The Incredibly Long Alias Of Doom " + std::to_string(n % 10);  // 35
  if (n % 13 == 3) return "lowercase lenny";
  std::string a = std::string(kFirst[rng() % 15]) + " " + kSecond[rng() % 15];
  if (n % 7 == 2) a += " " + std::to_string(n);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mksample DIR [--users N] [--seed N] [--exitinfo NODE] ...\n");
    return 2;
  }
  std::string dir = argv[1];
  int users = 100, seed = 1997, node = -1, baud = 0, comport = 0, timeleft = 60, security = 100;
  bool opaque = false, ctl = true;
  std::string screens;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--users") users = std::atoi(next().c_str());
    else if (a == "--seed") seed = std::atoi(next().c_str());
    else if (a == "--exitinfo") node = std::atoi(next().c_str());
    else if (a == "--baud") baud = std::atoi(next().c_str());
    else if (a == "--comport") comport = std::atoi(next().c_str());
    else if (a == "--timeleft") timeleft = std::atoi(next().c_str());
    else if (a == "--security") security = std::atoi(next().c_str());
    else if (a == "--opaque") opaque = true;
    else if (a == "--screens") screens = next();
    else if (a == "--no-ctl") ctl = false;
    else {
      std::fprintf(stderr, "mksample: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  std::mt19937 rng(static_cast<unsigned>(seed));
  // The configuration names the user base by its full DOS path.
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(dir, ec).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  std::string dosDir = plat::DosFormOfHostPath(absolute);
  if (dosDir.back() != '\\') dosDir += '\\';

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
    for (auto& b : u.bytes) b = static_cast<uint8_t>(rng());
    for (auto& b : x.bytes) b = static_cast<uint8_t>(rng());
    u.Set(UsersField::Handle, Alias(rng, n));
    u.Set(UsersField::SecurityLevel, n == 0 ? uint16_t{65535} : kLevels[rng() % 10]);
    x.Set(UsersExtField::Location, kCities[rng() % 15]);
    x.Set(UsersExtField::LastCall,
          PackDosDate({static_cast<uint16_t>(1994 + rng() % 8), static_cast<uint16_t>(1 + rng() % 12),
                       static_cast<uint16_t>(1 + rng() % 28), static_cast<uint16_t>(rng() % 24),
                       static_cast<uint16_t>(rng() % 60), 0}));
    x.Set(UsersExtField::TimesCalled, static_cast<uint16_t>(rng() % 5000));
    x.Set(UsersExtField::Uploads, static_cast<uint16_t>(rng() % 2000));
    x.Set(UsersExtField::Downloads, static_cast<uint16_t>(rng() % 9000));
    x.Set(UsersExtField::UploadK, static_cast<int32_t>(rng() % 3000000));
    x.Set(UsersExtField::DownloadK, static_cast<int32_t>(rng() % 9000000));
    usersBytes.insert(usersBytes.end(), u.bytes.begin(), u.bytes.end());
    extBytes.insert(extBytes.end(), x.bytes.begin(), x.bytes.end());
  }

  bool ok = WriteImage(dir + "/CONFIG.EZY", config) && WriteImage(dir + "/CONSTANT.EZY", constants);
  std::ofstream(dir + "/USERS.BBS", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(usersBytes.data()), static_cast<std::streamsize>(usersBytes.size()));
  std::ofstream(dir + "/USERSEXT.BBS", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(extBytes.data()), static_cast<std::streamsize>(extBytes.size()));

  if (node >= 0) {
    SessionRecordImage rec;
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
    rec.Set(SecondsRemaining, static_cast<int32_t>(timeleft * 60));
    rec.Set(BirthYear, uint16_t{1975});
    rec.Set(BirthMonth, uint8_t{6});
    rec.Set(BirthDay, uint8_t{15});
    ok = ok && WriteImage(dir + "/exitinfo." + std::to_string(node), rec);
  }
  if (ctl) {
    std::ofstream out(dir + "/pelvor.ctl", std::ios::binary | std::ios::trunc);
    out << "; control file of the sample system\r\n[OTHERTOOL]\r\nPATH.ANS C:\\NOWHERE\r\n[END]\r\n";
    out << "[VURIRUD]\r\n";
    if (!screens.empty())
      out << "PATH.ANS " << plat::DosFormOfHostPath(std::filesystem::absolute(screens, ec).lexically_normal().string())
          << "\r\n";
    out << "[END]\r\n";
  }
  {
    std::filesystem::path from = screens.empty()
                                     ? std::filesystem::read_symlink("/proc/self/exe", ec).parent_path()
                                     : std::filesystem::path(screens);
    from /= "TXT/TKEKG.ANS";
    if (std::filesystem::is_regular_file(from, ec)) {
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
