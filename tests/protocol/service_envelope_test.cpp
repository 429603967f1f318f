/*
 * Checks both directions of the text exchange with the service. On the way out, an identity and an
 * action become CRLF lines, which are padded with spaces, base64-encoded and prefixed with ten
 * digits picked from the MD5 of the encoded text. On the way back, the answer is cut out between
 * markers and its lines are read into a LookupPlan; the last test writes such an answer and reads
 * it back. Digest and decoding are checked against separate OpenSSL helpers, so the code under
 * test does not vouch for itself. The tests share only constants and can run in any order.
 */
#include "openssl_reference.h"
#include "protocol/service_envelope.h"

#include <gtest/gtest.h>
#include <string>

namespace tarnwick {
namespace {

// Indexes into the 32 hex digits of an MD5, so valid values are 0 to 31, and both ends are used
// here. Order matters: the digits are joined in the order listed, and sorting the list would give
// another signature.
constexpr std::array<int, 10> kPositions = {3, 17, 8, 29, 0, 22, 11, 31, 5, 26};

// Lower-case digits are rejected on purpose: MD5 helpers commonly give lower case, and a signature
// that was not upper-cased has to fail.
bool IsUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

TEST(ServicePayload, WorkedExampleWithoutIdentity) {
    const std::string body = ServiceBodyText("", "get_request_format");
    // These are ASSERTs because the fixture below was made from exactly this text; with another
    // body its literals would mean nothing.
    ASSERT_EQ(body, "action=get_request_format\r\n");
    ASSERT_EQ(body.size(), 27u);
    // 27 is already a multiple of three, yet three more spaces are added: the padding is never
    // empty.
    EXPECT_EQ(PadServiceText(body), body + "   ");

    // Fixture made with the openssl command-line tool:
    //   printf 'action=get_request_format\r\n   ' | openssl base64 -A
    const std::string encoded = "YWN0aW9uPWdldF9yZXF1ZXN0X2Zvcm1hdA0KICAg";
    // MD5 of the encoded text, upper-cased:
    //   position: 0         1         2         3
    //             01234567890123456789012345678901
    //             E7AFA976CE1EAAE1A5C4A910E9B08F32
    ASSERT_EQ(test::OpenSslMd5Hex(encoded), "e7afa976ce1eaae1a5c4a910e9b08f32");
    // Positions 3,17,8,29,0,22,11,31,5,26 read F,5,C,F,E,1,E,2,9,B.
    const std::string payload = BuildServicePayload(body, kPositions);
    // The signature covers the encoded text, not the plain body, and stands in front of it with no
    // separator. The reader has to know that it is as long as the position list.
    EXPECT_EQ(payload, "F5CFE1E29B" + encoded);
    // 27 + 3 = 30 padded bytes give 40 base64 characters, and the ten signature digits make 50.
    EXPECT_EQ(payload.size(), 50u);
}

TEST(ServicePayload, PaddingMakesAMultipleOfThreeWithOneToThreeSpaces) {
    struct Case {
        std::size_t bodySize;
        // Equals 3 - bodySize % 3. For 28 the remainder is 1, so two spaces follow; for 3 it is 0,
        // so three do.
        std::size_t spaces;
    } cases[] = {{27, 3}, {28, 2}, {29, 1}, {1, 2}, {3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bodySize);
        const std::string body(c.bodySize, 'x');
        const std::string padded = PadServiceText(body);
        EXPECT_EQ(padded, body + std::string(c.spaces, ' '));

        const std::string payload = BuildServicePayload(body, kPositions);
        // The multiplication comes first and the division is exact: a 1-byte body is padded to 3,
        // giving 10 + 12 / 3 = 14. This must stop the test on failure, because substr(10) below
        // throws on a payload shorter than ten characters.
        ASSERT_EQ(payload.size(), 10 + 4 * padded.size() / 3);
        const std::string prefix = payload.substr(0, 10);
        const std::string encoded = payload.substr(10);
        for (const char ch : prefix) {
            EXPECT_TRUE(IsUpperHex(ch)) << prefix;
        }
        // Base64 adds '=' only when the input length is not a multiple of three, which the space
        // padding rules out.
        EXPECT_EQ(encoded.find('='), std::string::npos);
        // The padding is part of the encoded data, so whoever decodes the payload gets the
        // trailing spaces too.
        EXPECT_EQ(test::OpenSslBase64Decode(encoded), padded);
    }
}

// Both bodies have the same length and differ only in the case of one letter, so the difference
// cannot come from the padding.
TEST(ServicePayload, OneChangedByteChangesTextAndSignature) {
    const std::string a = BuildServicePayload("action=get_request_format\r\n", kPositions);
    const std::string b = BuildServicePayload("action=get_request_formaT\r\n", kPositions);
    EXPECT_NE(a.substr(0, 10), b.substr(0, 10));
    EXPECT_NE(a.substr(10), b.substr(10));
}

TEST(ServicePayload, NothingToSendGivesEmpty) {
    EXPECT_EQ(BuildServicePayload("", kPositions), "");
    // Position 40 lies past the last MD5 digit. One bad position empties the whole payload rather
    // than shortening the signature.
    EXPECT_EQ(BuildServicePayload("action=x\r\n", {0, 1, 2, 3, 4, 5, 6, 7, 8, 40}), "");
}

// An empty value drops its whole line, name included, and two empty values give an empty body, for
// which BuildServicePayload returns an empty payload. Values go in raw: spaces, '&', '=' and '%20'
// are neither escaped nor decoded.
TEST(ServiceBodyText, IdentityLineFirstAndValuesUnchanged) {
    struct Case {
        const char* identity;
        const char* action;
        const char* expected;
    } cases[] = {
        {"", "get_request_format", "action=get_request_format\r\n"},
        {"alice", "get_request_format", "user=alice\r\naction=get_request_format\r\n"},
        {"alice", "", "user=alice\r\n"},
        {"", "", ""},
        {"a b&c=d%20", "x+y/z", "user=a b&c=d%20\r\naction=x+y/z\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(ServiceBodyText(c.identity, c.action), c.expected);
    }
}

// The search runs forward in steps: the first begin, then the middle after it, then the first end
// after that. Text found empty and text not found both give "", so a caller cannot tell them
// apart.
TEST(TextBetween, FindsTheFirstMarkedText) {
    struct Case {
        const char* name;
        const char* text;
        const char* begin;
        // An empty middle means there is none to look for. One that is given must be found, and
        // the end is sought only after it: in "[a]x[/a]|y[/a]" the first "[/a]" is passed over and
        // "y" is returned.
        const char* middle;
        const char* end;
        const char* expected;
    } cases[] = {
        {"text around the pair", "junk[a]inner[/a]more", "[a]", "", "[/a]", "inner"},
        {"first of two pairs", "[a]one[/a][a]two[/a]", "[a]", "", "[/a]", "one"},
        {"empty inner text", "[a][/a]", "[a]", "", "[/a]", ""},
        {"no begin", "inner[/a]", "[a]", "", "[/a]", ""},
        {"no end", "[a]inner", "[a]", "", "[/a]", ""},
        {"end only before begin", "[/a]x[a]inner", "[a]", "", "[/a]", ""},
        {"first begin without end hides a later pair", "[a]x[b][a]y[/a]", "[a]", "", "[/b]", ""},
        {"middle moves the start", "[a]skip|kept[/a]", "[a]", "|", "[/a]", "kept"},
        {"missing middle", "[a]kept[/a]", "[a]", "|", "[/a]", ""},
        {"middle after end still counts", "[a]x[/a]|y[/a]", "[a]", "|", "[/a]", "y"},
        {"case-sensitive", "[A]x[/A]", "[a]", "", "[/a]", ""},
        {"multi-line inner text", "[f]{\r\n \"a\": 1\r\n}[/f]", "[f]", "", "[/f]",
         "{\r\n \"a\": 1\r\n}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextBetween(c.text, c.begin, c.middle, c.end), c.expected);
    }
}

// The name is matched together with its '=' at any place in the text, so "monkey=M" answers for
// "key" if it comes first. Only the pair CR LF ends a value; a lone LF stays inside it.
TEST(FieldValue, ReadsUpToTheFirstCrLf) {
    struct Case {
        const char* name;
        // A std::string with an explicit length, because a C string would stop at the zero byte:
        // "key=a\0b\r\n" is 9 bytes long.
        std::string text;
        const char* field;
        std::string expected;
    } cases[] = {
        {"plain line", "a=1\r\nkey=K1\r\nb=2\r\n", "key", "K1"},
        {"first occurrence wins", "key=one\r\nkey=two\r\n", "key", "one"},
        {"value at the end without CRLF", "x\r\nkey=tail", "key", "tail"},
        {"empty value", "key=\r\nmore", "key", ""},
        {"not found", "kee=1\r\n", "key", ""},
        {"trailing spaces kept", "key=K  \r\n", "key", "K  "},
        {"lone LF taken in", "key=K\nnext=1\r\nz", "key", "K\nnext=1"},
        {"lone LF to the end", "key=K\nrest", "key", "K\nrest"},
        {"longer name ending in the name", "monkey=M\r\nkey=K\r\n", "key", "M"},
        {"not tied to the start of a line", "[x]key=K\r\n", "key", "K"},
        {"case-sensitive", "KEY=K\r\n", "key", ""},
        {"zero byte in the value", std::string("key=a\0b\r\n", 9), "key", std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FieldValue(c.text, c.field), c.expected);
    }
}

// The markers are built from the action name plus "OK", so an answer to one action is not taken
// for another's.
TEST(ActionAnswer, TakesTheTextBetweenTheActionMarkers) {
    const std::string response = "<html>[get_request_formatOK]key=K\r\n[format]{}[/format]"
                                 "[/get_request_formatOK]</html>";
    // The nested format block is kept whole, markers included, for later steps to read.
    EXPECT_EQ(ActionAnswer(response, "get_request_format"), "key=K\r\n[format]{}[/format]");
    EXPECT_EQ(ActionAnswer(response, "other"), "");
    // An answer cut off before its closing marker gives nothing, not the part that arrived.
    EXPECT_EQ(ActionAnswer("[get_request_formatOK]key=K\r\n", "get_request_format"), "");
    EXPECT_EQ(ActionAnswer("", "get_request_format"), "");
}

// A thread count outside 1 to 16, or not purely digits, falls back to 1. Unlike FieldValue, the
// plan takes a name only at the start of a line, so "xthreads=8" is ignored.
TEST(LookupPlan, ThreadsAndApiLinesOfTheServiceAnswer) {
    const std::string format = "[format]{\"threatEntries\":[#url_list#]}[/format]";
    struct Case {
        const char* name;
        std::string lines; // after "key=k\r\n", before the format
        int threads;
        std::string api;
        // The name the service sent when it is not a known one, while api itself falls back to
        // "v4". Matching is case-sensitive, so "V5" lands here.
        std::string unknownApi;
    } const cases[] = {
        {"an older service says nothing", "", 1, "v4", ""},
        {"four threads and v4", "threads=4\r\napi=v4\r\n", 4, "v4", ""},
        {"sixteen is the most", "threads=16\r\n", 16, "v4", ""},
        {"v5", "api=v5\r\n", 1, "v5", ""},
        {"v5 local lists", "threads=2\r\napi=v5-local\r\n", 2, "v5-local", ""},
        {"zero", "threads=0\r\n", 1, "v4", ""},
        {"seventeen", "threads=17\r\n", 1, "v4", ""},
        {"negative", "threads=-3\r\n", 1, "v4", ""},
        {"not a number", "threads=four\r\n", 1, "v4", ""},
        {"blank inside", "threads= 4\r\n", 1, "v4", ""},
        {"huge", "threads=99999999999999999999\r\n", 1, "v4", ""},
        {"empty", "threads=\r\n", 1, "v4", ""},
        {"another api", "api=v6\r\n", 1, "v4", "v6"},
        {"api in capitals", "api=V5\r\n", 1, "v4", "V5"},
        {"control bytes are not repeated", "api=v\x1b[2J\r\n", 1, "v4", "v?[2J"},
        {"not at a line start", "xthreads=8\r\nmy_api=v5\r\n", 1, "v4", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LookupPlan plan = ReadLookupPlan("key=k\r\n" + c.lines + format);
        EXPECT_EQ(plan.checkThreads, c.threads);
        EXPECT_EQ(plan.api, c.api);
        EXPECT_EQ(plan.unknownApi, c.unknownApi);
    }
    // Lines inside the request format are the format's, not the service's.
    const LookupPlan inFormat = ReadLookupPlan("key=k\r\n[format]\nthreads=8\napi=v5\r\n[/format]");
    EXPECT_EQ(inFormat.checkThreads, 1);
    EXPECT_EQ(inFormat.api, "v4");
}

TEST(LookupPlan, WebRiskQuotaAndExtendedCoverageLines) {
    struct Case {
        const char* name;
        std::string lines;
        // 0 stands for no usable quota: a missing line, a zero, a non-number and anything above
        // 1000000 all end up the same.
        int callsPerMinute;
        // Of the values tried, "1" and "yes" switch it on; "on" does not.
        bool extended;
    } const cases[] = {
        {"neither", "api=webrisk\r\n", 0, false},
        {"both", "api=webrisk\r\ncalls_per_minute=600\r\nextended_coverage=1\r\n", 600, true},
        {"the most", "calls_per_minute=1000000\r\n", 1000000, false},
        {"over the most", "calls_per_minute=1000001\r\n", 0, false},
        {"zero", "calls_per_minute=0\r\n", 0, false},
        {"not a number", "calls_per_minute=6k\r\nextended_coverage=on\r\n", 0, false},
        {"yes", "extended_coverage=yes\r\n", 0, true},
        {"no", "extended_coverage=0\r\n", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LookupPlan plan = ReadLookupPlan("key=k\r\n" + c.lines + "[format]x[/format]");
        EXPECT_EQ(plan.callsPerMinute, c.callsPerMinute);
        EXPECT_EQ(plan.extendedCoverage, c.extended);
    }
    // The lines are read even when no format block follows them.
    EXPECT_EQ(ReadLookupPlan("api=webrisk\r\n").api, "webrisk");
}

TEST(LookupPlan, MonthsCountAndCapAreReadStrictly) {
    struct Case {
        const char* name;
        std::string lines;
        // Optional because a count of 0 is a real answer and must differ from no line at all. The
        // cap needs no such care: 0 is not a valid cap, so it can mean none.
        std::optional<std::int64_t> month;
        std::int64_t cap;
        // Quotes the refused value with control bytes shown as '?', and stays empty when nothing
        // was refused. A refused line does not spoil the others: with calls_this_month=-1 the cap
        // of 10 is still taken.
        std::string problem;
    } const cases[] = {
        {"neither", "api=webrisk\r\n", std::nullopt, 0, ""},
        {"both", "calls_this_month=0\r\nmax_calls=5000\r\n", 0, 5000, ""},
        {"the largest", "calls_this_month=999999999999999\r\nmax_calls=999999999999999\r\n",
         999999999999999, 999999999999999, ""},
        {"a cap of none", "max_calls=0\r\n", std::nullopt, 0,
         "the service sent max_calls=\"0\", not a whole number from 1 to 999999999999999"},
        {"too long", "calls_this_month=1000000000000000\r\n", std::nullopt, 0,
         "the service sent calls_this_month=\"1000000000000000\", not a whole number from 0 "
         "to 999999999999999"},
        {"a sign", "calls_this_month=-1\r\nmax_calls=10\r\n", std::nullopt, 10,
         "the service sent calls_this_month=\"-1\", not a whole number from 0 to "
         "999999999999999"},
        {"empty, with a control byte shown as ?", "max_calls=1\x1b\r\n", std::nullopt, 0,
         "the service sent max_calls=\"1?\", not a whole number from 1 to 999999999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LookupPlan plan = ReadLookupPlan("key=k\r\n" + c.lines + "[format]x[/format]");
        EXPECT_EQ(plan.callsThisMonth, c.month);
        EXPECT_EQ(plan.maxCalls, c.cap);
        EXPECT_EQ(plan.problem, c.problem);
    }
}

TEST(FormatAnswerText, WritesOnlyTheWebRiskLinesThatAreSet) {
    EXPECT_EQ(FormatAnswerText("K", 4, "webrisk", "{}"),
              "[get_request_formatOK]key=K\r\nthreads=4\r\napi=webrisk\r\n[format]{}[/format]"
              "[/get_request_formatOK]");
    // The braces hold calls per minute, extended coverage, this month's count and the cap. The
    // count of 0 is set, so its line has to be written.
    const std::string all = FormatAnswerText("K", 2, "webrisk", "{}", {600, true, 0, 25000});
    EXPECT_EQ(all, "[get_request_formatOK]key=K\r\nthreads=2\r\napi=webrisk\r\n"
                   "calls_per_minute=600\r\nextended_coverage=1\r\ncalls_this_month=0\r\n"
                   "max_calls=25000\r\n[format]{}[/format][/get_request_formatOK]");
    // What the program reads back from it.
    const LookupPlan plan = ReadLookupPlan(ActionAnswer(all, kActionGetRequestFormat));
    EXPECT_EQ(plan.callsPerMinute, 600);
    EXPECT_TRUE(plan.extendedCoverage);
    // An empty optional does not equal 0, so this also fails if the line was lost on the way.
    EXPECT_EQ(plan.callsThisMonth, 0);
    EXPECT_EQ(plan.maxCalls, 25000);
    EXPECT_EQ(plan.problem, "");
}

} // namespace
} // namespace tarnwick
