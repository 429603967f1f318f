/*
 * Checks that `SignaturePrefix` picks ten digits of a text's upper-case MD5 in the order the
 * positions are given.
 */
#include "codec/signature.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// MD5("abc") = 900150983cd24fb0d6963f7d28e17f72, upper-cased:
//   position: 0         1         2         3
//             01234567890123456789012345678901
//             900150983CD24FB0D6963F7D28E17F72
TEST(SignaturePrefix, ReadsUpperCaseDigestAtThePositions) {
    EXPECT_EQ(SignaturePrefix("abc", {9, 10, 31, 0, 14, 30, 3, 22, 16, 28}), "CD29B717D7");
    EXPECT_EQ(SignaturePrefix("abc", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "900150983C");
    // A position may repeat.
    EXPECT_EQ(SignaturePrefix("abc", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}), "DDDDDDDDDD");
}

TEST(SignaturePrefix, PositionOutsideTheDigestGivesEmpty) {
    // 32 is one past the last digit; a single bad position empties the whole result instead of
    // shortening it.
    EXPECT_EQ(SignaturePrefix("abc", {0, 1, 2, 3, 4, 5, 6, 7, 8, 32}), "");
    EXPECT_EQ(SignaturePrefix("abc", {-1, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "");
}

} // namespace
} // namespace tarnwick
