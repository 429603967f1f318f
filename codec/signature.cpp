/*
 * Hashes the text with Md5Hex, capitalises the digest's letters and picks one digit per position,
 * in the order given, so a repeated position repeats its digit. A failure gives an empty string,
 * not a partial prefix.
 */
#include "codec/signature.h"

#include "codec/md5_hex.h"

#include <cstdint>
#include <limits>

namespace tarnwick {

std::string SignaturePrefix(const std::string& encodedText, const std::array<int, 10>& positions) {
    // Md5Hex takes a 32-bit count, so the cast below would shorten a larger size and hash only
    // part of the text.
    if (encodedText.size() > std::numeric_limits<std::uint32_t>::max()) {
        return {};
    }
    std::string digest = Md5Hex(encodedText.data(), static_cast<std::uint32_t>(encodedText.size()));
    for (char& c : digest) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    std::string prefix;
    prefix.reserve(positions.size());
    for (const int p : positions) {
        if (p < 0 || p >= static_cast<int>(digest.size())) {
            return {};
        }
        prefix += digest[static_cast<std::size_t>(p)];
    }
    return prefix;
}

} // namespace tarnwick
