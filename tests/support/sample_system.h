// Test fixtures: a temporary sample Ezycom system made by mksample, and file helpers.
#pragma once
#include <string>
#include <vector>

#include "door_state.h"

namespace testing_support {

// A fresh directory under the build tree, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs mksample on dir with extra arguments; true on success.
bool MakeSample(const std::string& dir, const std::string& args = "");

std::vector<unsigned char> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
void WriteText(const std::string& path, const std::string& text);
bool PathExists(const std::string& path);

}  // namespace testing_support
