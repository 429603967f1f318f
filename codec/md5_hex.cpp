/*
 * Computes an MD5 digest in a single call. Whole 64-byte blocks are folded straight from the input
 * into four chaining words; the remainder goes into a local buffer with its padding and is folded
 * the same way. Each block starts from the words the previous one left, so the blocks must be
 * taken in order. The final words are then written out as hex digits.
 */
#include "codec/md5_hex.h"

#include "codec/text_util.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace tarnwick {
namespace {

// Per-step additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr std::array<std::uint32_t, 64> kSine = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left-rotation amounts, four per round.
constexpr std::array<int, 16> kShift = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

std::uint32_t RotateLeft(std::uint32_t x, int n) {
    // Needs n from 1 to 31, because shifting a 32-bit value by 32 is undefined; the amounts in
    // kShift run from 4 to 23.
    return (x << n) | (x >> (32 - n));
}

std::uint32_t LoadLittleEndian(const unsigned char* p) {
    // Building the word from shifts gives the same value on any host byte order and needs no
    // alignment: 01 02 03 04 becomes 0x04030201.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// Folds one 64-byte block into the four chaining words.
void TransformBlock(std::array<std::uint32_t, 4>& state, const unsigned char* block) {
    std::array<std::uint32_t, 16> x{};
    for (std::size_t i = 0; i < 16; ++i) {
        x[i] = LoadLittleEndian(block + 4 * i);
    }
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];
    for (std::size_t i = 0; i < 64; ++i) {
        const std::size_t round = i / 16;
        std::uint32_t f = 0;
        std::size_t k = 0;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            // The block's words are taken in another order in each round, here 1, 6, 11, 0 and so
            // on. The multipliers 5, 3 and 7 are odd, so a round still uses each of the 16 words
            // once.
            k = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * i) % 16;
            break;
        }
        // The sums are meant to wrap modulo 2^32, which unsigned arithmetic guarantees. Step 21 is
        // in round 1 at place 1, so it rotates by kShift[5], which is 9.
        const std::uint32_t rotated =
            RotateLeft(a + f + x[k] + kSine[i], kShift[round * 4 + i % 4]);
        // The order matters: each variable is copied on before it is overwritten, and the old a
        // has already gone into rotated.
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    // The block's result is added to the words it started from, not stored over them.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

std::string Md5Hex(const void* input, std::uint32_t count) {
    std::array<std::uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto* bytes = static_cast<const unsigned char*>(input);

    std::size_t done = 0;
    for (; done + 64 <= count; done += 64) {
        TransformBlock(state, bytes + done);
    }

    // The tail: the remaining bytes, 0x80, zeros up to 56 mod 64, then the
    // message length in bits as 8 bytes, low byte first. One or two blocks.
    std::array<unsigned char, 128> tail{};
    const std::size_t rest = count - done;
    // Skipping an empty remainder also keeps a null input with count 0 away from memcpy.
    if (rest > 0) {
        std::memcpy(tail.data(), bytes + done, rest);
    }
    tail[rest] = 0x80;
    // The 0x80 byte and the 8 length bytes need 9 bytes: a remainder of 55 fills one block
    // exactly, while 56 needs a second.
    const std::size_t tailSize = rest < 56 ? 64 : 128;
    // Widened before multiplying, since the bit count outgrows 32 bits from 2^29 bytes on.
    const std::uint64_t bits = std::uint64_t{count} * 8;
    for (std::size_t i = 0; i < 8; ++i) {
        tail[tailSize - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    TransformBlock(state, tail.data());
    if (tailSize == 128) {
        TransformBlock(state, tail.data() + 64);
    }

    std::string text;
    text.reserve(32);
    for (const std::uint32_t word : state) {
        for (int i = 0; i < 4; ++i) {
            // Each word goes out low byte first, so 0x67452301 would read "01234567".
            const auto byte = static_cast<unsigned char>(word >> (8 * i));
            text += kHexLower[byte >> 4];
            text += kHexLower[byte & 0x0F];
        }
    }
    return text;
}

} // namespace tarnwick
