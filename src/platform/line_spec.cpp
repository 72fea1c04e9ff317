// What FOSSIL_COM<n> names: "fd:N", "fd:N,telnet", or a device path.
#include <charconv>
#include <string>

#include "platform/line_backend.h"

namespace plat {
namespace {

// Opens the line a spec names, as a device path unless it starts with "fd:", and puts telnet over
// a descriptor line when the suffix asks for it.
constexpr std::string_view kFdPrefix = "fd:";
constexpr std::string_view kTelnetSuffix = ",telnet";

}  // namespace

int DescriptorFromSpec(std::string_view spec) {
  if (!spec.starts_with(kFdPrefix)) return -1;
  spec.remove_prefix(kFdPrefix.size());
  if (spec.ends_with(kTelnetSuffix)) spec.remove_suffix(kTelnetSuffix.size());
  int fd = -1;
  auto [end, ec] = std::from_chars(spec.data(), spec.data() + spec.size(), fd);
  if (ec != std::errc() || end != spec.data() + spec.size() || spec.empty() || fd < 0) return -1;
  return fd;
}

std::unique_ptr<LineBackend> OpenLineFromSpec(std::string_view spec) {
  if (spec.empty()) return nullptr;
  // The copy gives the path the terminating zero that a string_view need not have.
  if (!spec.starts_with(kFdPrefix)) return OpenSerialLine(std::string(spec).c_str());
  const int fd = DescriptorFromSpec(spec);
  if (fd < 0) return nullptr;
  auto line = OpenDescriptorLine(fd);
  // The suffix is still there to test: DescriptorFromSpec trimmed only its own copy of the view.
  if (line && spec.ends_with(kTelnetSuffix)) return OpenTelnetLine(std::move(line));
  return line;
}

}  // namespace plat
