// The executable's integrity trailer: a magic word and the SHA-256 of every byte before
// the trailer, appended by the build (and again by anything that changes the file).
#pragma once
#include <string>

namespace plat {

enum class IntegrityStatus {
  Intact,        // the trailer's hash matches the bytes before it
  Changed,       // no trailer, or a hash that does not match
  NotPermitted,  // the file's permissions do not let the door read it
  Unreadable,    // the file cannot be read for another reason (no descriptor, no memory)
};
struct IntegrityResult {
  IntegrityStatus status;
  int error;  // errno when NotPermitted or Unreadable
};

IntegrityResult CheckIntegrity(const std::string& hostPath);
// Replaces an existing trailer (or appends one) with the hash of the rest. False on failure.
bool StampIntegrity(const std::string& hostPath);

}  // namespace plat
