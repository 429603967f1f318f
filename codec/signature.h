#pragma once

#include <array>
#include <string>

namespace tarnwick {

// The ten-character signature prefix of a service payload: the upper-cased MD5 hex
// digest of `encodedText`, read at the given zero-based positions. Both ends of the
// service envelope compute it with the same positions. Gives "" when a position lies
// outside the 32-digit digest or the text is too long to hash.
std::string SignaturePrefix(const std::string& encodedText, const std::array<int, 10>& positions);

} // namespace tarnwick
