#include "platform/integrity.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace plat {

namespace {

constexpr char kMagic[16] = {'V', 'U', 'R', 'I', 'R', 'U', 'D', '-', 'S', 'H', 'A', '2', '5', '6', '\r', '\n'};
constexpr size_t kHashSize = 32;
constexpr size_t kTrailerSize = sizeof kMagic + kHashSize;

bool ReadFile(const std::string& path, std::vector<unsigned char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

bool Sha256(const unsigned char* data, size_t length, unsigned char* out) {
  unsigned int outLength = 0;
  return EVP_Digest(data, length, out, &outLength, EVP_sha256(), nullptr) == 1 &&
         outLength == kHashSize;
}

bool HasTrailer(const std::vector<unsigned char>& bytes) {
  return bytes.size() >= kTrailerSize &&
         std::memcmp(&bytes[bytes.size() - kTrailerSize], kMagic, sizeof kMagic) == 0;
}

}  // namespace

bool VerifyIntegrity(const std::string& hostPath) {
  std::vector<unsigned char> bytes;
  if (!ReadFile(hostPath, bytes) || !HasTrailer(bytes)) return false;
  size_t body = bytes.size() - kTrailerSize;
  unsigned char hash[kHashSize];
  if (!Sha256(bytes.data(), body, hash)) return false;
  return std::memcmp(hash, &bytes[body + sizeof kMagic], kHashSize) == 0;
}

bool StampIntegrity(const std::string& hostPath) {
  std::vector<unsigned char> bytes;
  if (!ReadFile(hostPath, bytes)) return false;
  if (HasTrailer(bytes)) bytes.resize(bytes.size() - kTrailerSize);
  unsigned char hash[kHashSize];
  if (!Sha256(bytes.data(), bytes.size(), hash)) return false;
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.write(kMagic, sizeof kMagic);
  out.write(reinterpret_cast<const char*>(hash), kHashSize);
  return static_cast<bool>(out);
}

}  // namespace plat
