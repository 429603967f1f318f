/*
 * Checks the text that `CBase64Coder::Encode` returns against fixed vectors and OpenSSL, together
 * with the buffer that holds it. A coder keeps one text at a time, so a test that encodes again
 * takes the pointer afresh. A shared helper checks the buffer's size and zero fill after an
 * encoding.
 */
#include "codec/base64_coder.h"
#include "openssl_reference.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace tarnwick {
namespace {

// Checks the buffer behind `text`: exactly 4 * (n / 3) + 5 bytes, the text, then zeros only.
void ExpectBufferInvariant(const CBase64Coder& coder, const char* text, std::size_t inputSize) {
    // Integer division raises the size only at multiples of three: 2 bytes need 4 characters and
    // get 5 bytes, 3 bytes need 4 and get 9. Stopping here on a mismatch keeps the loop below from
    // reading past the buffer.
    ASSERT_EQ(coder.BufferSize(), 4 * (inputSize / 3) + 5);
    const std::size_t length = std::strlen(text);
    EXPECT_EQ(length, 4 * ((inputSize + 2) / 3));
    for (std::size_t i = length; i < coder.BufferSize(); ++i) {
        EXPECT_EQ(text[i], '\0') << "at " << i;
    }
}

TEST(Base64Coder, EncodesRfc4648Vectors) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        CBase64Coder coder;
        const std::size_t n = std::strlen(c.input);
        const char* text = coder.Encode(c.input, static_cast<std::int32_t>(n));
        EXPECT_STREQ(text, c.expected);
        ExpectBufferInvariant(coder, text, n);
    }
}

TEST(Base64Coder, MatchesOpenSslForZeroAndHighBytesAtEveryTailLength) {
    // Zero bytes must not end the input, and bytes >= 0x80 must be taken as unsigned.
    for (std::size_t n = 0; n <= 70; ++n) {
        SCOPED_TRACE(n);
        std::string input;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char pattern[] = {0x00, 0xFF, 0x80, 0x7F, 0x01, 0xFE, 0x3E, 0x3F};
            // Stepping by 5 through 8 values meets each of them in eight bytes running, and `n`
            // shifts which one comes first.
            input += static_cast<char>(pattern[(i * 5 + n) % sizeof pattern]);
        }
        CBase64Coder coder;
        const char* text = coder.Encode(input.data(), static_cast<std::int32_t>(n));
        EXPECT_EQ(std::string(text), test::OpenSslBase64(input));
        ExpectBufferInvariant(coder, text, n);
    }
}

TEST(Base64Coder, AllZeroAndAllOnesBytes) {
    CBase64Coder coder;
    EXPECT_STREQ(coder.Encode("\0\0\0\0", 4), "AAAAAA==");
    // The last two bytes give 6, 6 and 4 one-bits; the 4 are filled up to 111100 = 60, which is
    // `8`.
    EXPECT_STREQ(coder.Encode("\xFF\xFF\xFF\xFF\xFF", 5), "//////8=");
}

TEST(Base64Coder, ReusedCoderLeavesNoTraceOfLongerInput) {
    CBase64Coder coder;
    const std::string longInput(100, 'x');
    coder.Encode(longInput.data(), static_cast<std::int32_t>(longInput.size()));
    const char* text = coder.Encode("ab", 2);
    EXPECT_STREQ(text, "YWI=");
    ExpectBufferInvariant(coder, text, 2);

    // Same buffer size again (3 and 4 bytes both need 9): the old text must still go.
    coder.Encode("abcd", 4);
    // The old text had 8 characters and the new one has 4, so offsets 4 to 7 must be zeroed.
    text = coder.Encode("xyz", 3);
    EXPECT_STREQ(text, "eHl6");
    ExpectBufferInvariant(coder, text, 3);
}

TEST(Base64Coder, EmptyOrNegativeCountGivesEmptyText) {
    CBase64Coder coder;
    EXPECT_EQ(coder.BufferSize(), 0u);
    EXPECT_STREQ(coder.Encode(nullptr, 0), "");
    EXPECT_EQ(coder.BufferSize(), 5u);
    // A negative count is taken as zero, whatever the pointer holds.
    EXPECT_STREQ(coder.Encode("abc", -3), "");
    EXPECT_EQ(coder.BufferSize(), 5u);
}

} // namespace
} // namespace tarnwick
