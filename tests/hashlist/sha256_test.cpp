#include "hashlist/sha256.h"

#include <gtest/gtest.h>
#include <string>

namespace tarnwick::hashlist {
namespace {

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

// The digest of one short text (OpenSSL's low-level calls) and the streaming one (EVP)
// agree at every length around the block edges (55/56 bytes, where the length no longer
// fits the first block, 119/120 where two blocks no longer do) and past them, and give
// the known digests of "" and "abc".
TEST(Sha256Digest, AgreesWithTheStreamingDigestAtEveryLengthAroundTheBlockEdges) {
    for (std::size_t length = 0; length <= 300; ++length) {
        SCOPED_TRACE(length);
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            text += static_cast<char>((i * 131 + length) & 0xFF);
        }
        Sha256 streaming;
        streaming.Update(text);
        const auto digest = Sha256Digest(text);
        EXPECT_EQ(std::string(digest.begin(), digest.end()), streaming.Finish());
    }
    const auto empty = Sha256Digest("");
    EXPECT_EQ(Hex(std::string(empty.begin(), empty.end())),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const auto abc = Sha256Digest("abc");
    EXPECT_EQ(Hex(std::string(abc.begin(), abc.end())),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
} // namespace tarnwick::hashlist
