#include "urlexpr/canonical_url.h"
#include "urlexpr/url_with_host.h"

#include <gtest/gtest.h>
#include <string>

namespace tarnwick {
namespace {

TEST(IsUrlWithHost, TellsUrlsFromTextThatOnlyLooksLikeOne) {
    struct Case {
        std::string text;
        bool url;
        bool absoluteHttp;
    } const cases[] = {
        {"http://a.example/x", true, true},
        {"HTTPS://A.EXAMPLE", true, true},
        {"a.example/x?q=1", true, false},
        {"//a.example/", true, false},
        {"ftp://a.example/", true, false},
        {"http://user:secret@a.example:8080/", true, true},
        {"http://3279880203/p9", true, true},
        {"http://0xC37F000B/p10", true, true},
        {"http://[::1]/", true, true},
        {"http://[2001:db8::1]:443/x", true, true},
        {"https://localhost/", true, true},
        {"http://xn--bcher-kva.example/", true, true},
        {"http://b\xC3\xBC"
         "cher.example/",
         true, true}, // a name in another script
        {"http://under_score.example/", true, true},
        {"=1+2.example/", true, false},
        {"not a url.", false, false},
        {"mailto:someone@example.com", false, false},
        {"MailTo:someone@example.com", false, false},
        {"javascript:alert(1)", false, false},
        {"http://", false, false},
        {"", false, false},
        {"<http://a.example/", false, false},
        {"\"http://a.example/", false, false},
        {"'a.example/'", false, false},
        {"(a.example)", false, false},
        {"[http://a.example/", false, false},
        {"\xE2\x80\xB9http://a.example/", false, false}, // a lone "‹"
        {"\xE2\x80\x9C"
         "a.example/",
         false, false}, // a lone typographic quote
        {"http://a%20b.example/", false, false},
        {"http://a%00b.example/", false, false},
        {"http://a|b.example/", false, false},
        {"http://[::1/", false, false},
        {"http://[gg::1]/", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsUrlWithHost(c.text), c.url);
        EXPECT_EQ(IsAbsoluteHttpUrl(c.text), c.absoluteHttp);
        // The host it gives is the canonical form's, whichever reading took the text.
        std::string host = "left from the last URL";
        EXPECT_EQ(IsUrlWithHost(c.text, host), c.url);
        if (c.url) {
            EXPECT_EQ(host, CanonicalizeUrl(c.text).value().host);
        }
        // So is the whole form it gives, into a form left from another URL.
        CanonicalUrl url = CanonicalizeUrl("http://left.example/from/before?x").value();
        EXPECT_EQ(IsUrlWithHost(c.text, url), c.url);
        if (c.url) {
            EXPECT_EQ(url.Spec(), CanonicalizeUrl(c.text).value().Spec());
            EXPECT_EQ(url.hasQuery, CanonicalizeUrl(c.text).value().hasQuery);
        }
    }
}

} // namespace
} // namespace tarnwick
