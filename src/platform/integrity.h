// The executable's integrity trailer: a magic word and the SHA-256 of every byte before
// the trailer, appended by the build (and again by anything that changes the file).
#pragma once
#include <string>

namespace plat {

// True when the file ends in a trailer whose hash matches the bytes before it.
bool VerifyIntegrity(const std::string& hostPath);
// Replaces an existing trailer (or appends one) with the hash of the rest. False on failure.
bool StampIntegrity(const std::string& hostPath);

}  // namespace plat
