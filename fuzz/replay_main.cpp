// Replays a corpus through a fuzz target without libFuzzer: each argument is a file or a
// directory of files, fed to the target one at a time.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Takes the corpus paths from the command line, reads each file whole and hands its bytes to the
// linked target, all in one process. A target that calls abort() therefore ends the replay at that
// input, and its globals carry over between inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int RunFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0, inputs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    struct stat st {};
    if (stat(arg.c_str(), &st) != 0) {
      std::fprintf(stderr, "no such corpus: %s\n", arg.c_str());
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      failures += RunFile(arg);
      ++inputs;
      continue;
    }
    DIR* d = opendir(arg.c_str());
    // Names are gathered and the directory closed first, so no directory stream is open while the
    // target runs.
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(arg + "/" + e->d_name);
    }
    closedir(d);
    for (const std::string& name : names) {
      failures += RunFile(name);
      ++inputs;
    }
  }
  // Unreadable files count as inputs too: three files with one unreadable print 3 and exit with 1.
  if (inputs == 0) {
    std::fprintf(stderr, "empty corpus\n");
    return 1;
  }
  std::printf("%d inputs replayed\n", inputs);
  return failures == 0 ? 0 : 1;
}
