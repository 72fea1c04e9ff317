// The executable's integrity trailer: a magic word and the SHA-256 of every byte before
// the trailer, appended by the build (and again by anything that changes the file).
#pragma once
#include <string>

namespace plat {

enum class IntegrityStatus {
  Intact,      // the trailer's hash matches the bytes before it
  Changed,     // no trailer, or a hash that does not match
  Unreadable,  // the file cannot be read at all (error says why)
};
struct IntegrityResult {
  IntegrityStatus status;
  int error;  // errno when Unreadable
};

IntegrityResult CheckIntegrity(const std::string& hostPath);
// Replaces an existing trailer (or appends one) with the hash of the rest. False on failure.
bool StampIntegrity(const std::string& hostPath);

}  // namespace plat
