// Writes the Debian changelog of the package (a native package's changelog.gz, before
// compression) from CHANGELOG.md into OUT:
//
//   debian_changelog CHANGELOG.md PACKAGE VERSION MAINTAINER OUT
//
// CHANGELOG.md holds, newest first, one section per version: a heading
// "## <version> - <YYYY-MM-DD>", then items "- text" with their continuation lines
// indented by two blanks, and sub-items "  - text" indented by four. What comes before the
// first heading is the file's introduction and is left out. The newest version must be
// VERSION (the project's), so that a release never ships without its entry.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Debian's changelog lines stay within 80 columns; items are wrapped short of that.
constexpr size_t kWidth = 78;

struct Item {
  int depth = 0;  // 0: an item, 1: a sub-item
  std::string text;
};

struct Entry {
  std::string version;
  std::chrono::year_month_day date;
  int line = 0;
  std::vector<Item> items;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "debian_changelog: %s: %s\n", where.c_str(), what.c_str());
  std::exit(1);
}

void Append(std::string& text, const std::string& words) {
  const size_t start = words.find_first_not_of(' ');
  if (start == std::string::npos) return;
  if (!text.empty()) text += ' ';
  text += words.substr(start);
}

std::vector<Entry> Parse(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail(path, "cannot read it");
  static const std::regex heading(R"(## ([0-9][0-9A-Za-z.+~]*) - ([0-9]{4})-([0-9]{2})-([0-9]{2}))");
  std::vector<Entry> entries;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = path + ":" + std::to_string(number);
    if (!line.empty() && line.back() == '\r') Fail(where, "a DOS line end");
    if (line.find('\t') != std::string::npos) Fail(where, "a tab; indent with blanks");
    std::smatch m;
    if (line.starts_with("## ")) {
      if (!std::regex_match(line, m, heading)) Fail(where, "a heading other than \"## <version> - <YYYY-MM-DD>\"");
      Entry entry;
      entry.version = m[1];
      entry.date = std::chrono::year_month_day{std::chrono::year{std::stoi(m[2])},
                                              std::chrono::month{unsigned(std::stoi(m[3]))},
                                              std::chrono::day{unsigned(std::stoi(m[4]))}};
      if (!entry.date.ok()) Fail(where, "no such date");
      entry.line = number;
      entries.push_back(entry);
      continue;
    }
    if (entries.empty() || line.find_first_not_of(' ') == std::string::npos) continue;
    std::vector<Item>& items = entries.back().items;
    if (line.starts_with("- ")) {
      items.push_back({0, ""});
      Append(items.back().text, line.substr(2));
    } else if (line.starts_with("  - ")) {
      if (items.empty()) Fail(where, "a sub-item before any item");
      items.push_back({1, ""});
      Append(items.back().text, line.substr(4));
    } else if (line.starts_with("  ") && !items.empty()) {
      // Continues the item above; a sub-item's own lines are indented by four.
      if (items.back().depth == 1 && !line.starts_with("    ")) Fail(where, "a sub-item's line indented by fewer than four");
      Append(items.back().text, line);
    } else {
      Fail(where, "neither an item (\"- \"), a sub-item (\"  - \") nor an item's indented line");
    }
  }
  return entries;
}

// The text as lines of at most kWidth columns: the first after `first`, the rest after
// `rest` (as wide). A word longer than a line stands alone on one.
void Wrap(std::ostream& out, const std::string& text, const std::string& first, const std::string& rest) {
  std::istringstream words(text);
  std::string line = first;
  bool empty = true;
  for (std::string word; words >> word;) {
    if (!empty && line.size() + 1 + word.size() > kWidth) {
      out << line << '\n';
      line = rest;
      empty = true;
    }
    if (!empty) line += ' ';
    line += word;
    empty = false;
  }
  out << line << '\n';
}

// "Fri, 25 Dec 2026 00:00:00 +0000", as Debian's changelog trailers give the date.
std::string Rfc2822(const std::chrono::year_month_day& date) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::chrono::weekday weekday{std::chrono::sys_days{date}};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d 00:00:00 +0000", kDays[weekday.c_encoding()],
                unsigned(date.day()), kMonths[unsigned(date.month()) - 1], int(date.year()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: debian_changelog CHANGELOG.md PACKAGE VERSION MAINTAINER OUT\n");
    return 2;
  }
  const std::string path = argv[1], package = argv[2], version = argv[3], maintainer = argv[4];
  const std::string target = argv[5];
  const std::vector<Entry> entries = Parse(path);
  if (entries.empty()) Fail(path, "no version in it");
  if (entries.front().version != version)
    Fail(path + ":" + std::to_string(entries.front().line),
         "the newest version is " + entries.front().version + ", the project's is " + version);
  std::set<std::string> seen;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    const std::string where = path + ":" + std::to_string(entry.line);
    if (!seen.insert(entry.version).second) Fail(where, "version " + entry.version + " again");
    if (entry.items.empty()) Fail(where, "version " + entry.version + " says nothing");
    if (i > 0 && entry.date > entries[i - 1].date) Fail(where, "dated after the version above it");
  }

  std::ostringstream out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (i > 0) out << '\n';
    out << package << " (" << entry.version << ") unstable; urgency=medium\n\n";
    for (const Item& item : entry.items) {
      if (item.depth == 0)
        Wrap(out, item.text, "  * ", "    ");
      else
        Wrap(out, item.text, "    - ", "      ");
    }
    out << "\n -- " << maintainer << "  " << Rfc2822(entry.date) << '\n';
  }
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file.flush()) Fail(target, "cannot write it");
  return 0;
}
