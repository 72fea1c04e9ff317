/*
 * Gives tests a scratch directory, fills it by running mksample, and reads and writes whole files
 * in it. Files are opened in binary mode, so bytes pass unchanged.
 */
#include "sample_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::string base = std::string(BUILD_DIR_FOR_TESTS) + "/test-tmp";
  std::filesystem::create_directories(base);
  std::string tmpl = base + "/t-XXXXXX";
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

bool MakeSample(const std::string& dir, const std::string& args) {
  // dir is quoted to stay one argument, while args is left bare so that the shell splits it into
  // several.
  std::string cmd = std::string(MKSAMPLE_BINARY_FOR_TESTS) + " '" + dir + "' " + args;
  return std::system(cmd.c_str()) == 0;
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string ReadText(const std::string& path) {
  const std::vector<unsigned char> bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool PathExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace testing_support
