/*
 * Compares `Md5Hex` with the fixed digests of the standard's test suite and with OpenSSL, for
 * lengths and contents where padding, sign handling or zero bytes matter. The inputs pass through
 * one helper that hands over pointer and length.
 */
#include "codec/md5_hex.h"
#include "openssl_reference.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace tarnwick {
namespace {

// The count comes from the string's size, so a zero byte does not shorten the input.
std::string Md5Of(const std::string& bytes) {
    return Md5Hex(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

TEST(Md5Hex, GivesRfc1321TestSuiteDigests) {
    struct Case {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Md5Of(c.input), c.digest);
    }
}

TEST(Md5Hex, MatchesOpenSslAroundPaddingBoundaries) {
    // 55 is the longest tail that fits one padding block, 56 the shortest that needs two.
    for (const std::size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        SCOPED_TRACE(n);
        std::string input;
        for (std::size_t i = 0; i < n; ++i) {
            input += static_cast<char>((i * 37 + 11) & 0xFF);
        }
        EXPECT_EQ(Md5Of(input), test::OpenSslMd5Hex(input));
        EXPECT_EQ(Md5Of(std::string(n, '\0')), test::OpenSslMd5Hex(std::string(n, '\0')));
        EXPECT_EQ(Md5Of(std::string(n, '\xFF')), test::OpenSslMd5Hex(std::string(n, '\xFF')));
    }
}

TEST(Md5Hex, HashesZeroBytesOverTheFullCount) {
    const std::string withZero("ab\0cd", 5);
    EXPECT_EQ(Md5Of(withZero), test::OpenSslMd5Hex(withZero));
    // Equal digests here would mean that hashing stopped at the zero byte.
    EXPECT_NE(Md5Of(withZero), Md5Of("ab"));
}

TEST(Md5Hex, LargeInputMatchesOpenSsl) {
    // 49152 whole blocks and a tail of 17 bytes.
    std::string input(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Keeps bits 24 to 31 of the product: `i` = 1 gives 0x9E.
        input[i] = static_cast<char>((i * 2654435761u) >> 24);
    }
    EXPECT_EQ(Md5Of(input), test::OpenSslMd5Hex(input));
}

} // namespace
} // namespace tarnwick
