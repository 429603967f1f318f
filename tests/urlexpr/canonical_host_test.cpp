// Hosts as Safe Browsing hashes them: IPv6 literals and internationalised names.
#include "urlexpr/canonical_url.h"

#include <gtest/gtest.h>
#include <string>

namespace tarnwick {
namespace {

struct HostCase {
    std::string url;
    std::string host; // empty: not a URL
};

// Each URL gives the host, and the canonical form reads back as itself.
void ExpectHosts(const HostCase* begin, const HostCase* end) {
    for (const HostCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->url);
        const auto url = CanonicalizeUrl(c->url);
        if (c->host.empty()) {
            EXPECT_FALSE(url.has_value()) << url->host;
            continue;
        }
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->host, c->host);
        const auto again = CanonicalizeUrl(url->Spec());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->Spec(), url->Spec());
    }
}

TEST(CanonicalHost, Ipv6Literals) {
    const HostCase cases[] = {
        // IPv4-mapped and NAT64 well-known-prefix addresses are the IPv4 address.
        {"http://[::ffff:1.2.3.4]/", "1.2.3.4"},
        {"http://[::FFFF:1.2.3.4]/", "1.2.3.4"},
        {"http://[::ffff:102:304]/", "1.2.3.4"},
        {"http://[0:0:0:0:0:FFFF:0102:0304]:8080/", "1.2.3.4"},
        {"http://[64:ff9b::1.2.3.4]/", "1.2.3.4"},
        {"http://[64:FF9B:0:0:0:0:102:304]/", "1.2.3.4"},
        {"http://user@%5B::ffff:1.2.3.4%5D/", "1.2.3.4"},
        // Addresses near those prefixes are not IPv4: compatible, translated, the
        // local-use NAT64 prefix.
        {"http://[::1.2.3.4]/", "[::102:304]"},
        {"http://[::ffff:0:1.2.3.4]/", "[::ffff:0:102:304]"},
        {"http://[64:ff9b:1::1.2.3.4]/", "[64:ff9b:1::102:304]"},
        // RFC 5952: lower case, no leading zeros, the longest zero run (the first
        // of equal ones, never a single group) as "::".
        {"http://[2001:0db8:0000::1]/", "[2001:db8::1]"},
        {"http://[2001:DB8:0:0:0:0:0:1]/", "[2001:db8::1]"},
        {"http://[2001:db8:0:1:1:1:1:1]/", "[2001:db8:0:1:1:1:1:1]"},
        {"http://[2001:0:0:1:0:0:0:1]/", "[2001:0:0:1::1]"},
        {"http://[2001:db8:0:0:1:0:0:1]/", "[2001:db8::1:0:0:1]"},
        {"http://[1:2:3:4:5:6:7::]/", "[1:2:3:4:5:6:7:0]"},
        {"http://[::]/", "[::]"},
        {"http://[1::]/", "[1::]"},
        {"HTTPS://[::1]:443/", "[::1]"},
        // Zones, malformed literals and names that start with "[" are no URL host.
        {"http://[fe80::1%25eth0]/", ""},
        {"http://[fe80::1%eth0]/", ""},
        {"http://[]/", ""},
        {"http://[:]/", ""},
        {"http://[:::]/", ""},
        {"http://[:1::]/", ""},
        {"http://[1::2:]/", ""},
        {"http://[1::2::3]/", ""},
        {"http://[1:2:3:4:5:6:7]/", ""},
        {"http://[1:2:3:4:5:6:7:8:9]/", ""},
        {"http://[1:2:3:4:5:6:7:8::]/", ""},
        {"http://[12345::]/", ""},
        {"http://[::g]/", ""},
        {"http://[ ::1]/", ""},
        {"http://[::1.2.3]/", ""},
        {"http://[::1.2.3.256]/", ""},
        {"http://[::ffff:01.2.3.4]/", ""},
        {"http://[::1.2.3.4:5]/", ""},
        {"http://[1:2:3:4:5:6:7:1.2.3.4]/", ""},
        {"http://[::1/", ""},
        {"http://[a]/", ""},
        {"http://.[A]b.com/x", ""},
    };
    ExpectHosts(std::begin(cases), std::end(cases));
}

// The answers browsers give (UTS #46, non-transitional, CheckBidi and
// CheckJoiners, no IDNA2008 refusal of symbols), taken from a WHATWG URL parser.
TEST(CanonicalHost, InternationalisedNames) {
    const HostCase cases[] = {
        // Symbols and emoji convert.
        {"http://\u2603.net/", "xn--n3h.net"},
        {"http://i\u2764.ws/", "xn--i-7iq.ws"},
        {"http://\U0001F4A9.la/", "xn--ls8h.la"},
        {"http://\U0001F44D\U0001F3FD.com/", "xn--on8h5e.com"},
        {"http://-\u2603-.net/", "xn-----fsx.net"},
        {"http://ab--\u2603.net/", "xn--ab---8g3b.net"},
        // Non-transitional: sharp s and final sigma stay; capital sigma folds.
        {"http://fa\u00df.de/", "xn--fa-hia.de"},
        {"http://\u03b2\u03cc\u03bb\u03bf\u03c2.com/", "xn--nxasmm1c.com"},
        {"http://\u03a3.com/", "xn--4xa.com"},
        // Mapping: full-width letters and dots, compatibility forms, ignored code
        // points (soft hyphen, variation selector).
        {"http://\uff25\uff38\uff21\uff2d\uff30\uff2c\uff25\u3002com/", "example.com"},
        {"http://\u4f8b\u3048\u3002\u30c6\u30b9\u30c8/", "xn--r8jz45g.xn--zckzah"},
        {"http://a.\u2603\u3002\u2603.b/", "a.xn--n3h.xn--n3h.b"},
        {"http://a\uff0eb.com/", "a.b.com"},
        {"http://a\uff61b.com/", "a.b.com"},
        {"http://\u2177.com/", "viii.com"},
        {"http://\ufb01.com/", "fi.com"},
        {"http://\u2122.com/", "tm.com"},
        {"http://\u24d0.com/", "a.com"},
        {"http://\u00bd.com/", "xn--12-c6t.com"},
        {"http://x\u00adn.com/", "xn.com"},
        {"http://\U000E0100x.com/", "x.com"},
        // Scripts, mixed with ASCII or not, and a joiner where the rules allow it.
        {"http://\u0430pple.com/", "xn--pple-43d.com"},
        {"http://\u65e5\u672c\u8a9e.jp/", "xn--wgv71a119e.jp"},
        {"http://\u0627\u0644\u0639\u0631\u0628\u064a\u0629.com/", "xn--mgbcd4a2b0d2b.com"},
        {"http://\u0915\u094d\u200c.com/", "xn--11b6iv14e.com"},
        // Names with no ASCII form keep their bytes, escaped: a joiner the rules
        // refuse, a leading combining mark, U+FFFD, ill-formed UTF-8, and mappings
        // to a space or "/" that would change how the URL reads.
        {"http://a\u200db.com/", "a%E2%80%8Db.com"},
        {"http://\u0301a.com/", "%CC%81a.com"},
        {"http://\ufffd.com/", "%EF%BF%BD.com"},
        {"http://a\xFF.com/", "a%FF.com"},
        {"http://\u65e5\u672c\u3000\u8a9e.jp/", "%E6%97%A5%E6%9C%AC%E3%80%80%E8%AA%9E.jp"},
        {"http://a\uff0fb.com/", "a%EF%BC%8Fb.com"},
        // One label without an ASCII form leaves the others converted.
        {"http://a\u200db.\u2603.net/", "a%E2%80%8Db.xn--n3h.net"},
    };
    ExpectHosts(std::begin(cases), std::end(cases));
}

} // namespace
} // namespace tarnwick
