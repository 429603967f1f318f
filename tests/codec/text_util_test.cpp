/*
 * Checks the text helpers on byte strings: case folding limited to ASCII, clipping that keeps
 * UTF-8 sequences whole, trimming, replacing and percent encoding.
 */
#include "codec/text_util.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(TextUtil, CaseFoldsOnlyAsciiLetters) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } const cases[] = {
        {"HTTP://X.Y/", "http://x.y/", true},
        {"a", "ab", false},
        {"\xC4", "\xE4", false}, // Latin-1 letters are not folded
        {"[", "{", false},       // nor bytes 0x20 apart that are not letters
        {"@", "`", false},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal);
    }
    EXPECT_TRUE(StartsWithNoCase("HTTPS://a", "https://"));
    // A text shorter than the prefix is a plain mismatch.
    EXPECT_FALSE(StartsWithNoCase("http", "https://"));
    EXPECT_EQ(ToLowerAscii("MiXeD \xC4Z"), "mixed \xC4z");
}

TEST(TextUtil, ClipUtf8CutsOnASequenceBoundary) {
    struct Case {
        const char* name;
        std::string text;
        // Limits the kept text, not the result: `abcdef` cut at 4 gives 4 bytes plus 3 for the
        // ellipsis. A limit inside a sequence moves back to its start: with a two-byte letter at
        // offset 2, a limit of 3 keeps 2 bytes.
        std::size_t maxBytes;
        std::string clipped;
    } const cases[] = {
        {"short enough", "abc", 3, "abc"},
        {"ascii cut", "abcdef", 4, "abcd\u2026"},
        {"inside a two-byte sequence", "ab\u00e9z", 3, "ab\u2026"},
        {"after a two-byte sequence", "ab\u00e9z", 4, "ab\u00e9\u2026"},
        {"inside a four-byte sequence", "a\U0001F600b", 4, "a\u2026"},
        {"nothing fits", "\u00e9\u00e9", 1, "\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClipUtf8(c.text, c.maxBytes), c.clipped);
    }
}

TEST(TextUtil, TrimAndReplace) {
    EXPECT_EQ(TrimAscii(" \t\v\f\r\n a b \r\n"), "a b");
    EXPECT_EQ(TrimAscii(" \t "), "");
    // The second argument replaces the default set, so the outer carriage returns stay and shield
    // the blanks inside them.
    EXPECT_EQ(TrimAscii("\r 7 \r", " \t"), "\r 7 \r");
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa"); // what is put in is not rescanned
    EXPECT_EQ(ReplaceAll("x#y#", "#", ""), "xy");
    // An empty search text leaves the input alone.
    EXPECT_EQ(ReplaceAll("abc", "", "z"), "abc");
    std::string out;
    AppendPercentByte(out, '\n');
    // This byte is negative where `char` is signed, and must still give two digits.
    AppendPercentByte(out, '\xFE');
    EXPECT_EQ(out, "%0A%FE");
}

} // namespace
} // namespace tarnwick
