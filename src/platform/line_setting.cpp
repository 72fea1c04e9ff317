// What FOSSIL_COM<n> names: "fd:N", "fd:N,telnet", or a device path.
#include <charconv>
#include <string>

#include "platform/line_backend.h"

namespace plat {
namespace {

// Parses a setting and opens the line it names: what follows "fd:" must be a whole descriptor
// number, while other non-empty text is passed on as a device path, commas included.
constexpr std::string_view kFdPrefix = "fd:";
constexpr std::string_view kTelnetSuffix = ",telnet";

}  // namespace

int DescriptorFromSetting(std::string_view setting) {
  if (!setting.starts_with(kFdPrefix)) return -1;
  setting.remove_prefix(kFdPrefix.size());
  if (setting.ends_with(kTelnetSuffix)) setting.remove_suffix(kTelnetSuffix.size());
  int fd = -1;
  auto [end, ec] = std::from_chars(setting.data(), setting.data() + setting.size(), fd);
  // from_chars stops at the first character it cannot use, so "fd:5x" yields 5 without an error
  // and only the end check rejects it.
  if (ec != std::errc() || end != setting.data() + setting.size() || setting.empty() || fd < 0) return -1;
  return fd;
}

std::unique_ptr<LineBackend> OpenLineFromSetting(std::string_view setting) {
  if (setting.empty()) return nullptr;
  if (!setting.starts_with(kFdPrefix)) return OpenSerialLine(std::string(setting).c_str());
  const int fd = DescriptorFromSetting(setting);
  if (fd < 0) return nullptr;
  auto line = OpenDescriptorLine(fd);
  if (line && setting.ends_with(kTelnetSuffix)) return OpenTelnetLine(std::move(line));
  return line;
}

}  // namespace plat
