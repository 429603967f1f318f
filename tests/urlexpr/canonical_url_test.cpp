/*
 * Pins the exact text that CanonicalizeUrl gives for Safe Browsing lookups, where one differing
 * byte would change the hash. The table tests send their rows through ExpectCanonical, which
 * compares the whole Spec() and then canonicalizes that result again; the remaining tests cover
 * refused texts and very long inputs. The tables serve a second purpose: the CommonUrl tests open
 * this source file by name and run its quoted literals that hold no backslash through both
 * readings, so renaming the file or moving its rows affects them too.
 */
#include "urlexpr/canonical_url.h"

#include <gtest/gtest.h>
#include <string>

namespace tarnwick {
namespace {

struct Case {
    std::string input;
    std::string canonical;
};

// Every canonical form must also be its own canonical form.
void ExpectCanonical(const Case& c) {
    // Rows share the checks below, so the trace is what tells which input failed.
    SCOPED_TRACE(c.input);
    const auto url = CanonicalizeUrl(c.input);
    // ASSERT leaves only this function, before the empty optional is read; the caller's loop goes
    // on with the next row.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->Spec(), c.canonical);
    const auto again = CanonicalizeUrl(url->Spec());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->Spec(), c.canonical);
}

TEST(CanonicalUrl, GooglesTable) {
    // Escapes are undone until none are left, then written once: %25%32%35 becomes %25, then %,
    // and comes out as %25. A lone number is a 32-bit address: 3279880203 is 195 * 2^24 + 127 *
    // 2^16 + 11, so 195.127.0.11. A raw "#" starts the fragment and is cut off, but an escaped %23
    // stays in the path.
    const Case cases[] = {
        {"http://host/%25%32%35", "http://host/%25"},
        {"http://host/%25%32%35%25%32%35", "http://host/%25%25"},
        {"http://host/%2525252525252525", "http://host/%25"},
        {"http://host/asdf%25%32%35asd", "http://host/asdf%25asd"},
        {"http://host/%%%25%32%35asd%%", "http://host/%25%25%25asd%25%25"},
        {"http://www.google.com/", "http://www.google.com/"},
        {"http://%31%36%38%2e%31%38%38%2e%39%39%2e%32%36/%2E%73%65%63%75%72%65/"
         "%77%77%77%2E%65%62%61%79%2E%63%6F%6D/",
         "http://168.188.99.26/.secure/www.ebay.com/"},
        {"http://195.127.0.11/uploads/%20%20%20%20/.verify/"
         ".eBaysecure=updateuserdataxplimnbqmn-xplmvalidateinfoswqpcmlx=hgplmcx/",
         "http://195.127.0.11/uploads/%20%20%20%20/.verify/"
         ".eBaysecure=updateuserdataxplimnbqmn-xplmvalidateinfoswqpcmlx=hgplmcx/"},
        {"http://host%23.com/%257Ea%2521b%2540c%2523d%2524e%25f%255E00%252611%252A22%252833%"
         "252944_55%252B",
         "http://host%23.com/~a!b@c%23d$e%25f^00&11*22(33)44_55+"},
        {"http://3279880203/blah", "http://195.127.0.11/blah"},
        {"http://www.google.com/blah/..", "http://www.google.com/"},
        {"www.google.com/", "http://www.google.com/"},
        {"www.google.com", "http://www.google.com/"},
        {"http://www.evil.com/blah#frag", "http://www.evil.com/blah"},
        {"http://www.GOOgle.com/", "http://www.google.com/"},
        {"http://www.google.com.../", "http://www.google.com/"},
        {"http://www.google.com/foo\tbar\rbaz\n2", "http://www.google.com/foobarbaz2"},
        {"http://www.google.com/q?", "http://www.google.com/q?"},
        {"http://www.google.com/q?r?", "http://www.google.com/q?r?"},
        {"http://www.google.com/q?r?s", "http://www.google.com/q?r?s"},
        {"http://evil.com/foo#bar#baz", "http://evil.com/foo"},
        {"http://evil.com/foo;", "http://evil.com/foo;"},
        {"http://evil.com/foo?bar;", "http://evil.com/foo?bar;"},
        {"http://\x01\x80.com/", "http://%01%80.com/"},
        {"http://notrailingslash.com", "http://notrailingslash.com/"},
        {"http://www.gotaport.com:1234/", "http://www.gotaport.com/"},
        {"  http://www.google.com/  ", "http://www.google.com/"},
        {"http:// leadingspace.com/", "http://%20leadingspace.com/"},
        {"http://%20leadingspace.com/", "http://%20leadingspace.com/"},
        {"%20leadingspace.com/", "http://%20leadingspace.com/"},
        {"https://www.securesite.com/", "https://www.securesite.com/"},
        {"http://host.com/ab%23cd", "http://host.com/ab%23cd"},
        {"http://host.com//twoslashes?more//slashes", "http://host.com/twoslashes?more//slashes"},
    };
    for (const Case& c : cases) {
        ExpectCanonical(c);
    }
}

TEST(CanonicalUrl, HostForms) {
    // The last number of an IPv4 host fills all the bytes still open: in 0xC0.0250.257 the parts
    // are 192, octal 168 and 257 = 1 * 256 + 1, which gives 192.168.1.1. In 1.256.3 the middle
    // part exceeds one byte, 4294967296 is 2^32, and 09 is no octal number, so those stay names.
    // Some literals are split after a \x escape because C++ would otherwise take a following hex
    // digit, such as the "c" of "cher", into the escape.
    const Case cases[] = {
        // IPv4 in C's notations, and numbers that are not an address stay a name.
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://017700000001/", "http://127.0.0.1/"},
        {"http://0xC0.0250.257/", "http://192.168.1.1/"},
        {"http://1.2.3.256/", "http://1.2.3.256/"},
        {"http://1.256.3/", "http://1.256.3/"},
        {"http://4294967296/", "http://4294967296/"},
        {"http://1.2.3.4.5/", "http://1.2.3.4.5/"},
        {"http://09.1.1.1/", "http://09.1.1.1/"},
        {"http://..1...2.3.4../", "http://1.2.3.4/"},
        // Internationalised labels become punycode, one label at a time; bytes that
        // are no valid name stay, escaped.
        {"http://B\xC3\xBC"
         "cher.Example/",
         "http://xn--bcher-kva.example/"},
        {"http://fa\xC3\x9F.de/", "http://xn--fa-hia.de/"}, // sharp s kept, not made "ss"
        {"http://a_b.b\xC3\xBC"
         "cher.de/",
         "http://a_b.xn--bcher-kva.de/"},
        {"http://\xEF\xBC\xA5x\xE3\x80\x82"
         "com/",
         "http://ex.com/"},
        {"http://a\xFF.com/", "http://a%FF.com/"},
        // User, password and port go, with or without a scheme.
        {"http://user:pw@Host.com:8080/x", "http://host.com/x"},
        {"host.com:8080/x", "http://host.com/x"},
        {"user:pw@host.com/", "http://host.com/"},
        {"//host.com/a", "http://host.com/a"},
        {"HTTPS://[::1]:443/", "https://[::1]/"},
        {"FTP://Host/", "ftp://host/"},
    };
    for (const Case& c : cases) {
        ExpectCanonical(c);
    }
}

TEST(CanonicalUrl, PathAndQuery) {
    // Unescaping comes before the path is resolved, so %2E%2E climbs a folder and %2F separates
    // segments. Climbing stops at the root, and "." or ".." and double slashes in a query stay as
    // they are. Escaped tabs and newlines survive as %09 and %0A, unlike the raw ones in the table
    // above, which are dropped.
    const Case cases[] = {
        {"http://h/a/./b/../c", "http://h/a/c"},
        {"http://h/../../a/.", "http://h/a/"},
        {"http://h/a/%2E%2E/b", "http://h/b"},
        {"http://h/a%2Fb", "http://h/a/b"},
        {"http://h/p?a/../b//c", "http://h/p?a/../b//c"},
        {"http://h/p?q=%2541 x", "http://h/p?q=A%20x"},
        {"http://h?q", "http://h/?q"},
        {"http://h/%09%0A", "http://h/%09%0A"},
        {"http://h/\x7F\xC3\xA9", "http://h/%7F%C3%A9"},
    };
    for (const Case& c : cases) {
        ExpectCanonical(c);
    }
    // Spec() alone would not show a wrong split between the parts, so each one is checked here.
    const auto url = CanonicalizeUrl("http://h/a/b?x=1");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "http");
    EXPECT_EQ(url->host, "h");
    EXPECT_EQ(url->path, "/a/b");
    EXPECT_EQ(url->query, "x=1");
    // An empty query string cannot tell "/q?" from "/q"; this flag keeps the bare "?" in the
    // canonical form.
    EXPECT_TRUE(url->hasQuery);
    // The expression leaves out the scheme.
    EXPECT_EQ(url->Expression(), "h/a/b?x=1");
}

TEST(CanonicalUrl, NotAUrl) {
    // Nothing is left to serve as a host once spaces, dots, user, port and fragment are gone, or
    // the scheme lacks its two slashes. A word, a colon and more letters is refused as well, while
    // host.com:8080/x in HostForms passes.
    const char* const cases[] = {
        "",        " \t\r\n ",    "http://",          "http:///path",  ".",
        "...",     "http://.../", "http://user@/",    "http://:80/",   "#frag",
        "http:/x", "http:",       "javascript:alert", "mailto:nobody",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(CanonicalizeUrl(text).has_value());
    }
}

// Escapes nested this deep take as many passes as there are levels when the text is
// decoded pass after pass; with a quadratic decoder these would not finish in time.
TEST(CanonicalUrl, HugeInputsStayLinear) {
    // The text becomes "%" followed by 200000 times "25". Each level turns the leading %25 into %,
    // so a single % remains and is written as %25. No time is measured here: a slow decoder shows
    // only in how long the test runs.
    std::string nested = "http://host/%";
    for (int i = 0; i < 200000; ++i) {
        nested += "25";
    }
    auto url = CanonicalizeUrl(nested);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->Spec(), "http://host/%25");

    // Aims at two other steps that turn quadratic if they erase from the text piece by piece:
    // trimming the 300000 leading dots, and resolving 100000 "x/../" pairs. Each pair cancels
    // itself, so only "/" is left of the path.
    std::string deep = "http://" + std::string(300000, '.') + "a.b/";
    for (int i = 0; i < 100000; ++i) {
        deep += "x/../";
    }
    url = CanonicalizeUrl(deep);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->Spec(), "http://a.b/");
}

} // namespace
} // namespace tarnwick
