/*
 * Turns bytes into padded Base64 and back, with both directions resting on one alphabet string:
 * encoding indexes it, and decoding looks characters up in its inverse, a 256-entry table built at
 * compile time. Encoding writes into a buffer that the coder object keeps, so a call overwrites
 * the text handed out before. Decoding is a free function without state that returns its own
 * string; it takes the plain groups in a fast loop and leaves padding to the final group.
 */
#include "codec/base64_coder.h"

#include <algorithm>
#include <array>

namespace tarnwick {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

CBase64Coder::CBase64Coder() = default;

CBase64Coder::~CBase64Coder() = default;

const char* CBase64Coder::Encode(const void* input, std::int32_t count) {
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    // One or two left-over bytes still give four characters, and the 5 covers those and the
    // terminator: n = 4 needs 9 bytes, 8 characters and a zero. When n divides by 3 the last five
    // bytes stay zero.
    const std::size_t size = 4 * (n / 3) + 5;
    if (size != m_nBufferSize) {
        // make_unique<char[]> value-initialises, so the new buffer is all zeros.
        m_pBuffer = std::make_unique<char[]>(size);
        m_nBufferSize = size;
    } else {
        // Counts 3, 4 and 5 all need 9 bytes, so the buffer stays in place. Clearing it removes
        // what a longer earlier text left, since no terminator is written below.
        std::fill(m_pBuffer.get(), m_pBuffer.get() + size, '\0');
    }

    const auto* in = static_cast<const unsigned char*>(input);
    char* out = m_pBuffer.get();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form one 24-bit number that is cut into four 6-bit indexes: 4D 61 6E becomes
        // 19, 22, 5, 46, which is "TWFu".
        const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) |
                                    std::uint32_t{in[i + 2]};
        *out++ = kAlphabet[(group >> 18) & 0x3F];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = kAlphabet[(group >> 6) & 0x3F];
        *out++ = kAlphabet[group & 0x3F];
    }
    const std::size_t rest = n - i;
    if (rest > 0) {
        // The missing bytes count as zero, so the unused low bits of the last
        // character are zero as the standard requires.
        std::uint32_t group = std::uint32_t{in[i]} << 16;
        if (rest == 2) {
            group |= std::uint32_t{in[i + 1]} << 8;
        }
        *out++ = kAlphabet[(group >> 18) & 0x3F];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        *out++ = '=';
    }
    return m_pBuffer.get();
}

namespace {

constexpr int kNotInAlphabet = -1;

constexpr std::array<int, 256> MakeDecodeTable() {
    std::array<int, 256> table{};
    for (int& v : table) {
        v = kNotInAlphabet;
    }
    // Stopping at 64 keeps the string's closing zero out of the table. '=' also stays at -1, so
    // padding has to be recognised before a lookup.
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    return table;
}

constexpr std::array<int, 256> kDecode = MakeDecodeTable();

int ValueOf(char c) {
    // A plain char may be negative, so it is made unsigned before it serves as an index.
    return kDecode[static_cast<unsigned char>(c)];
}

} // namespace

std::optional<std::string> DecodeBase64Strict(std::string_view text) {
    // An empty text passes this test, has no groups and decodes to an empty string, which is
    // distinct from no result.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // A hash list's additions come as megabytes of Base64: every group but the last is
    // four letters, read at once and written into room taken once.
    const std::size_t groups = text.size() / 4;
    std::string out(groups * 3, '\0');
    char* to = out.data();
    // Written as g + 1 < groups because groups - 1 would wrap around when there are none.
    for (std::size_t g = 0; g + 1 < groups; ++g) {
        const char* from = text.data() + 4 * g;
        const int a = ValueOf(from[0]), b = ValueOf(from[1]), c = ValueOf(from[2]),
                  d = ValueOf(from[3]);
        // -1 has its sign bit set, so the OR is negative as soon as one of the four is; this also
        // refuses '=' before the last group.
        if ((a | b | c | d) < 0) {
            return std::nullopt;
        }
        const auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        *to++ = static_cast<char>(group >> 16);
        *to++ = static_cast<char>(group >> 8);
        *to++ = static_cast<char>(group);
    }
    if (groups > 0) {
        const std::size_t i = text.size() - 4;
        int padding = 0;
        // A misplaced '=' is not counted as padding: "AB=C" gives padding 0, and the loop below
        // then finds no value for '='.
        if (text[i + 3] == '=') {
            padding = text[i + 2] == '=' ? 2 : 1;
        }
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
            return std::nullopt;
        }
        *to++ = static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2) {
            *to++ = static_cast<char>((group >> 8) & 0xFF);
        }
        if (padding < 1) {
            *to++ = static_cast<char>(group & 0xFF);
        }
    }
    // Cuts off the one or two bytes of room that a padded last group did not fill.
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

} // namespace tarnwick
