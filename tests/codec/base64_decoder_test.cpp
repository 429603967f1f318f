/*
 * Checks that `DecodeBase64Strict` accepts one spelling per byte string: known texts must decode,
 * malformed or non-canonical ones must give an empty optional, and what `CBase64Coder` writes must
 * come back unchanged. An empty text is valid and yields an empty string, not a refusal.
 */
#include "codec/base64_coder.h"

#include <gtest/gtest.h>
#include <string>

namespace tarnwick {
namespace {

TEST(DecodeBase64Strict, DecodesCanonicalText) {
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"AP8A", std::string("\0\xFF\0", 3)},
        {"+/+/", "\xFB\xFF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = DecodeBase64Strict(c.text);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, c.expected);
    }
}

TEST(DecodeBase64Strict, RefusesAnythingButOneCanonicalEncoding) {
    struct Case {
        const char* name;
        // A string with its own length, because a `const char*` would end the zero-byte case after
        // three characters and test the length rule instead.
        std::string text;
    } cases[] = {
        {"length not a multiple of four", "Zm9"},
        {"missing padding", "Zg"},
        {"padding in the middle", "Zg==Zm9v"},
        {"three padding characters", "Z==="},
        {"all padding", "===="},
        {"padding before a character", "Zm=v"},
        {"URL-safe alphabet", "-_-_"},
        {"line break", "Zm9v\nZm9v"},
        {"blank", "Zm9 "},
        {"zero byte", std::string("Zm9\0", 4)},
        {"high byte", "Zm9\xC3"},
        {"non-zero bits under two padding characters", "Zh=="},
        {"non-zero bits under one padding character", "Zm9="},
    };
    // In `Zh==` the `h` is 33, 100001 in binary, whose low four bits belong to no byte; `g`
    // (100000) is the spelling accepted above.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecodeBase64Strict(c.text).has_value());
    }
}

TEST(DecodeBase64Strict, ReversesTheEncoderForEveryByteAndTailLength) {
    CBase64Coder coder;
    for (int n = 0; n <= 300; ++n) {
        SCOPED_TRACE(n);
        std::string bytes;
        for (int i = 0; i < n; ++i) {
            // The factor 7 is odd, so from 256 bytes on each byte value occurs.
            bytes += static_cast<char>((i * 7 + n) & 0xFF);
        }
        const auto decoded = DecodeBase64Strict(coder.Encode(bytes.data(), n));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, bytes);
    }
}

} // namespace
} // namespace tarnwick
