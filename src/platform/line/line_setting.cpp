// What FOSSIL_COM<n> names: "fd:N" or a device path, then options in any order:
// ",telnet" (telnet to the caller's client), ",utf8" (UTF-8 to the caller's terminal).
#include <charconv>
#include <string>

#include "platform/line/line_backend.h"

namespace plat {
namespace {

constexpr std::string_view kFdPrefix = "fd:";

struct LineSetting {
  std::string_view line;  // "fd:N" or the device path
  bool telnet = false;
  bool utf8 = false;
  bool known = true;  // false when an option is not one of ours
};

LineSetting ParseSetting(std::string_view setting) {
  size_t comma = setting.find(',');
  LineSetting out{setting.substr(0, comma)};
  while (comma != std::string_view::npos) {
    setting.remove_prefix(comma + 1);
    comma = setting.find(',');
    const std::string_view option = setting.substr(0, comma);
    if (option == "telnet")
      out.telnet = true;
    else if (option == "utf8")
      out.utf8 = true;
    else
      out.known = false;
  }
  return out;
}

}  // namespace

int DescriptorFromSetting(std::string_view setting) {
  const LineSetting parsed = ParseSetting(setting);
  std::string_view line = parsed.line;
  if (!parsed.known || !line.starts_with(kFdPrefix)) return -1;
  line.remove_prefix(kFdPrefix.size());
  int fd = -1;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), fd);
  if (ec != std::errc() || end != line.data() + line.size() || line.empty() || fd < 0) return -1;
  return fd;
}

std::unique_ptr<LineBackend> OpenLineFromSetting(std::string_view setting) {
  const LineSetting parsed = ParseSetting(setting);
  if (parsed.line.empty() || !parsed.known) return nullptr;
  std::unique_ptr<LineBackend> line;
  if (!parsed.line.starts_with(kFdPrefix)) {
    line = OpenSerialLine(std::string(parsed.line).c_str());
  } else if (const int fd = DescriptorFromSetting(setting); fd >= 0) {
    line = OpenDescriptorLine(fd);
  }
  // UTF-8 sits above telnet: the door's glyphs are encoded first, then the wire's 255s.
  if (line && parsed.telnet) line = OpenTelnetLine(std::move(line));
  if (line && parsed.utf8) line = OpenUtf8Line(std::move(line));
  return line;
}

}  // namespace plat
