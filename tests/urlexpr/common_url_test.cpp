// The common-URL reading against the full one: for every text it takes, it must give
// the very canonical form and expressions that CanonicalizeUrl gives, since a form
// that differs hashes to other prefixes and could read "good" for a listed URL.
#include "urlexpr/canonical_url.h"
#include "urlexpr/url_expressions.h"
#include "urlexpr/url_with_host.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Compares both readings of `text`; true when the common reading took it.
bool ExpectSameReading(const std::string& text, CanonicalUrl& reused) {
    const std::optional<CanonicalUrl> full = CanonicalizeUrl(text);
    const bool common = CanonicalizeCommonUrl(text, reused);
    if (common) {
        EXPECT_TRUE(full.has_value()) << text;
        if (full) {
            EXPECT_EQ(reused.scheme, full->scheme) << text;
            EXPECT_EQ(reused.host, full->host) << text;
            EXPECT_EQ(reused.path, full->path) << text;
            EXPECT_EQ(reused.query, full->query) << text;
            EXPECT_EQ(reused.hasQuery, full->hasQuery) << text;
            EXPECT_EQ(UrlExpressions(reused), UrlExpressions(*full)) << text;
        }
        // IsUrlWithHost takes such a text at once; past its length limit it reads it in
        // full, so a long query (which changes nothing before it) shows that both agree.
        const std::string longer = text + (reused.hasQuery ? "&" : "?") + std::string(4096, 'a');
        EXPECT_TRUE(IsUrlWithHost(longer)) << text;
    }
    // Whichever reading it takes, CanonicalizeUrlInto agrees with the full one.
    CanonicalUrl into;
    const bool read = CanonicalizeUrlInto(text, into);
    EXPECT_EQ(read, full.has_value()) << text;
    if (read && full) {
        EXPECT_EQ(into.Spec(), full->Spec()) << text;
    }
    return common;
}

// Random ASCII URLs built from the pieces that change a canonical form. Each list opens
// with its plain pieces, taken two times in three, so that about a tenth of the URLs are
// common ones and the rest differ from one in a piece or two.
std::string RandomUrl(std::mt19937& random) {
    const auto pick = [&random](const std::vector<std::string>& from, std::size_t plain) {
        const bool usePlain = std::uniform_int_distribution<int>(0, 2)(random) != 0;
        const std::size_t last = usePlain ? plain - 1 : from.size() - 1;
        return from[std::uniform_int_distribution<std::size_t>(0, last)(random)];
    };
    static const std::vector<std::string> schemes = {
        "http://", "https://", "HTTP://", "HttpS://", "",       "//",
        "ftp://",  "http:",    "mailto:", "http:///", "https:/"};
    static const std::vector<std::string> users = {"", "user@", "u:p@", "@", ":@"};
    static const std::vector<std::string> hosts = {"example.com",
                                                   "WWW.Example.COM",
                                                   "a.b.c.d.e.f.g",
                                                   "host",
                                                   "x-y.z",
                                                   "1a.com",
                                                   "a.1",
                                                   "xn--bcher-kva.de",
                                                   "-.-",
                                                   "1.2.3.4",
                                                   "0x7f.1",
                                                   "3279880203",
                                                   "017.0.0.1",
                                                   "1.2.3",
                                                   "256.1.1.1",
                                                   "0x100000000",
                                                   "a..b",
                                                   ".a.b.",
                                                   "a.b.",
                                                   "[::1]",
                                                   "[::ffff:1.2.3.4]",
                                                   "host_name.com",
                                                   "h%41st.com",
                                                   "12.34",
                                                   "",
                                                   "a b.com",
                                                   "a\tb.com",
                                                   "0.0.0.0",
                                                   "09.1.1.1",
                                                   "0x.1",
                                                   "1.0x",
                                                   "4294967296"};
    static const std::vector<std::string> ports = {"", ":80", ":", ":x", ":65536"};
    static const std::vector<std::string> segments = {
        "a",       "B",     "x.html", "~u",  "a+b", "a=b&c", "a;b", "a:b",    "a@b",
        "!$'()*,", ".a",    "a.",     ".",   "..",  "",      "%2E", "%2e%2E", "%41",
        "%25",     "%2525", "%",      "%zz", "a#b", "%00",   "%7F", "%80"};
    static const std::vector<std::string> queries = {
        "", "?", "?q=1", "?/./..//", "??", "?a:b", "?a=%41", "?a b", "?x#y", "?a=%2523"};
    static const std::vector<std::string> fragments = {"", "#", "#frag", "#a?b"};
    std::string url = pick(schemes, 6) + pick(users, 1) + pick(hosts, 9) + pick(ports, 1);
    const int depth = std::uniform_int_distribution<int>(0, 4)(random);
    for (int i = 0; i < depth; ++i) {
        url += '/';
        url += pick(segments, 12);
    }
    if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
        url += '/';
    }
    url += pick(queries, 6) + pick(fragments, 1);
    if (std::uniform_int_distribution<int>(0, 15)(random) == 0) {
        url = " " + url + "\r\n";
    }
    return url;
}

TEST(CommonUrl, AgreesWithTheFullReadingOnGeneratedUrls) {
    std::mt19937 random(20261219);
    CanonicalUrl reused; // reused as a worker reuses it, so stale fields would show
    int common = 0;
    constexpr int kUrls = 200000;
    for (int i = 0; i < kUrls; ++i) {
        common += ExpectSameReading(RandomUrl(random), reused) ? 1 : 0;
        if (testing::Test::HasFailure()) {
            break;
        }
    }
    // The generator must reach the common reading often, or the comparison shows little.
    EXPECT_GT(common, kUrls / 20);
    EXPECT_LT(common, kUrls);
}

// Every quoted text of the canonical-form and expression tests, through both readings.
TEST(CommonUrl, AgreesWithTheFullReadingOnTheTestTables) {
    int texts = 0;
    CanonicalUrl reused;
    for (const char* name : {"canonical_url_test.cpp", "url_expressions_test.cpp",
                             "url_with_host_test.cpp", "canonical_host_test.cpp"}) {
        std::ifstream file(std::string(TARNWICK_URLEXPR_TEST_DIR) + "/" + name);
        ASSERT_TRUE(file) << name;
        std::stringstream source;
        source << file.rdbuf();
        const std::string text = source.str();
        // Plain string literals (no escape sequences) only: they are the inputs as written.
        for (std::size_t open = text.find('"'); open != std::string::npos;) {
            const std::size_t close = text.find('"', open + 1);
            if (close == std::string::npos) {
                break;
            }
            const std::string literal = text.substr(open + 1, close - open - 1);
            if (literal.find('\\') == std::string::npos &&
                literal.find('\n') == std::string::npos) {
                ExpectSameReading(literal, reused);
                ++texts;
            }
            open = text.find('"', close + 1);
        }
    }
    EXPECT_GT(texts, 200);
}

TEST(CommonUrl, TakesTheCommonCasesAndLeavesTheRest) {
    CanonicalUrl url;
    for (const char* text : {"http://www.example.com/a/b.html?q=1", "https://Example.COM",
                             "example.com/path", "//example.com/x?"}) {
        EXPECT_TRUE(CanonicalizeCommonUrl(text, url)) << text;
    }
    for (const char* text :
         {"http://1.2.3.4/", "http://0x7f.1/", "http://3279880203/", "http://user@host/",
          "http://host:80/", "http://host/a/../b", "http://host//a", "http://host/%41",
          "http://host/#f", " http://host/", "http://a..b/", "http://a.b./", "ftp://host/",
          "host:8080/path", "http://[::1]/", "http://h\xC3\xA9.com/", "http://host_1.com/"}) {
        EXPECT_FALSE(CanonicalizeCommonUrl(text, url)) << text;
    }
}

} // namespace
} // namespace tarnwick
