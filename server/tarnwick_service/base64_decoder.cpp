/*
 * Decodes Base64 text four characters at a time through a table built at compile time, giving up
 * at the first group that breaks a rule; empty text decodes to an empty string.
 */
#include "base64_decoder.h"

#include <array>
#include <cstdint>

namespace tarnwick {
namespace {

constexpr int kNotInAlphabet = -1;

constexpr std::array<int, 256> MakeDecodeTable() {
    std::array<int, 256> table{};
    for (int& v : table) {
        v = kNotInAlphabet;
    }
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = i;
    }
    return table;
}

constexpr std::array<int, 256> kDecode = MakeDecodeTable();

int ValueOf(char c) {
    // Where char is signed, a byte from 0x80 up would index below the table without this cast.
    return kDecode[static_cast<unsigned char>(c)];
}

} // namespace

std::optional<std::string> DecodeBase64Strict(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool lastGroup = i + 4 == text.size();
        int padding = 0;
        // Padding counts only here; any other "=" reaches ValueOf, which has no value for it, and
        // ends the decoding.
        if (lastGroup && text[i + 3] == '=') {
            padding = text[i + 2] == '=' ? 2 : 1;
        }
        // Padded places count as zero: "TWE=" gives 0x4D6100, from which the bytes 4D and 61 are
        // kept.
        std::uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            int v = 0;
            if (k < 4 - padding) {
                v = ValueOf(text[i + static_cast<std::size_t>(k)]);
                if (v == kNotInAlphabet) {
                    return std::nullopt;
                }
            }
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        // A canonical encoding leaves the bits under the padding zero.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            // "TWF=" ends here, because its low byte is 0x40.
            return std::nullopt;
        }
        out += static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2) {
            out += static_cast<char>((group >> 8) & 0xFF);
        }
        if (padding < 1) {
            out += static_cast<char>(group & 0xFF);
        }
    }
    return out;
}

} // namespace tarnwick
