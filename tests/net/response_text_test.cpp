/*
 * Checks how a response is read from its header lines and body bytes. ReadHeaderLine gathers one
 * line at a time into a ResponseHead, so the order of the lines matters, and StatusClass then
 * reads the result. AppendBodyText works apart from the head and adds to a string the caller
 * keeps.
 */
#include "net/response_text.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

ResponseHead ReadHead(const std::vector<std::string>& lines) {
    ResponseHead head;
    for (const std::string& line : lines) {
        ReadHeaderLine(head, line);
    }
    return head;
}

// Header names match whole and in any case, so "X-Set-Cookie" adds no cookie. Blanks around a
// value go, but cookie attributes stay.
TEST(ResponseHead, StatusLocationAndCookies) {
    const ResponseHead head = ReadHead({"HTTP/1.1 302 Found\r\n", "location:  /next \r\n",
                                        "Location: /ignored\r\n", "Set-Cookie: a=1; Path=/\r\n",
                                        "X-Set-Cookie: no=1\r\n", "SET-COOKIE:b=2\r\n", "\r\n"});
    EXPECT_TRUE(head.complete);
    EXPECT_EQ(head.statusCode, "302");
    EXPECT_EQ(StatusClass(head), '3');
    EXPECT_EQ(head.location, "/next");
    EXPECT_EQ(head.setCookies, (std::vector<std::string>{"a=1; Path=/", "b=2"}));
}

TEST(ResponseHead, InterimHeadLeavesNothingBehind) {
    ResponseHead head;
    EXPECT_FALSE(ReadHeaderLine(head, "HTTP/1.1 100 Continue\r\n"));
    EXPECT_FALSE(ReadHeaderLine(head, "Set-Cookie: early=1\r\n"));
    // The blank line after a 100 status returns false and clears what was gathered, so the early
    // cookie does not reach the 200 response.
    EXPECT_FALSE(ReadHeaderLine(head, "\r\n"));
    EXPECT_FALSE(head.complete);
    EXPECT_FALSE(ReadHeaderLine(head, "HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(ReadHeaderLine(head, "\r\n"));
    EXPECT_EQ(StatusClass(head), '2');
    EXPECT_TRUE(head.setCookies.empty());
}

// The limit itself still fits. One character more leaves the location empty, yet that header still
// counts as the first.
TEST(ResponseHead, LocationTooLongCountsAsAbsent) {
    const std::string longest(kMaxLocationLength, 'a');
    EXPECT_EQ(ReadHead({"HTTP/1.0 301 M", "Location: " + longest, ""}).location, longest);
    // The first Location decides, even when a later one would fit.
    EXPECT_EQ(
        ReadHead({"HTTP/1.0 301 M", "Location: " + longest + "a", "Location: /b", ""}).location,
        "");
}

TEST(ResponseHead, IncompleteOrStatuslessHead) {
    EXPECT_FALSE(ReadHead({"HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n"}).complete);
    const ResponseHead noStatus = ReadHead({"\r\n"});
    EXPECT_EQ(StatusClass(noStatus), '\0');
}

TEST(BodyText, EachPieceIsTakenUpToItsFirstZeroByte) {
    struct Case {
        const char* name;
        // Built with an explicit length where it holds a zero byte, since a plain literal would
        // end there. In the fourth row 10 + 1 + (kBodyPieceLength - 11) bytes fill one piece
        // exactly, so "tail" opens the next and is kept.
        std::string received;
        std::string body;
    } cases[] = {
        {"no zero byte", "hello", "hello"},
        {"a zero byte drops the rest", std::string("ab\0cd", 5), "ab"},
        {"a leading zero byte drops all", std::string("\0cd", 3), ""},
        {"the next piece is taken again",
         std::string(10, 'a') + std::string(1, '\0') + std::string(kBodyPieceLength - 11, 'b') +
             "tail",
         std::string(10, 'a') + "tail"},
        {"a whole piece without zero", std::string(kBodyPieceLength + 3, 'c'),
         std::string(kBodyPieceLength + 3, 'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = "x";
        AppendBodyText(body, c.received);
        EXPECT_EQ(body, "x" + c.body);
    }
}

} // namespace
} // namespace tarnwick
