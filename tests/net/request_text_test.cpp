/*
 * Checks the text work around an HTTP request with tables of inputs and exact expected results. A
 * URL is split into a RequestTarget; WireUrl turns such a target back into a full URL, and
 * ResolveLocation needs both the target and the URL it came from to work out where a redirect
 * leads. Hosts, methods, header lines and proxy lists are handled as plain strings. The tests
 * share no state.
 */
#include "net/request_text.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(SplitRequestUrl, SchemeHostPortAndPath) {
    struct Case {
        const char* url;
        bool secure;
        const char* host;
        // Needs more than 16 bits: the rows expect 99999 and 123456, as the number is not held to
        // the port range and the long one is cut after six digits.
        std::uint32_t port;
        const char* path;
    } cases[] = {
        {"http://example.com/a/b?x=1", false, "example.com", 80, "/a/b?x=1"},
        {"https://example.com", true, "example.com", 443, "/"},
        {"HTTPS://Example.com:8443/p", true, "Example.com", 8443, "/p"},
        {"hTtP://h", false, "h", 80, "/"},
        {"example.com:8080/q?a=b/c", false, "example.com", 8080, "/q?a=b/c"},
        {"example.com", false, "example.com", 80, "/"},
        {"h:8080abc/p", false, "h", 8080, "/p"},
        {"h:abc/p", false, "h", 0, "/p"},
        {"h:/p", false, "h", 0, "/p"},
        {"h:99999/", false, "h", 99999, "/"},
        {"h:123456789012345678901234567890/", false, "h", 123456, "/"},
        {"http:///p", false, "", 80, "/p"},
        {"", false, "", 80, "/"},
        {"http://h?x=1", false, "h?x=1", 80, "/"},
        {"http://user@h:81/p", false, "user@h", 81, "/p"},
        // An "https://" after "http://" is removed too, as the splitting is done in that order.
        {"http://https://h/p", true, "h", 443, "/p"},
        {"ftp://h/p", false, "ftp", 0, "//h/p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const RequestTarget target = SplitRequestUrl(c.url);
        EXPECT_EQ(target.secure, c.secure);
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(target.path, c.path);
    }
}

TEST(RequestText, RequestableHostsAndMethods) {
    for (const char* host : {"example.com", "127.0.0.1", "my-host_1.local"}) {
        EXPECT_TRUE(IsRequestableHost(host)) << host;
    }
    // SplitRequestUrl hands out "", "user@h" and "h?x=1" as hosts, so it is this check that turns
    // them down.
    for (const char* host : {"", "user@h", "h?x=1", "h h", "[::1]", "h\r\nX: 1", "h%2e"}) {
        EXPECT_FALSE(IsRequestableHost(host)) << host;
    }
    for (const char* method : {"GET", "post", "PROPFIND", "M-SEARCH"}) {
        EXPECT_TRUE(IsRequestMethod(method)) << method;
    }
    for (const char* method : {"", "GET /x HTTP/1.1\r\nX:", "P OST", "GET\n"}) {
        EXPECT_FALSE(IsRequestMethod(method)) << method;
    }
}

TEST(RequestText, WireUrlEncodesOnlyBlanksAndControlBytes) {
    RequestTarget target;
    target.host = "h";
    target.port = 8080;
    // A hex escape runs on over any hex digit after it, so each one here is followed by a
    // backslash, a slash or a question mark.
    target.path = "/a b\t\x01\x7f/%41/\xc3\xa9?q=1 2";
    // "%41" stays as it is, so text that is already encoded is not encoded twice. The port is
    // written even when it is the scheme's default, unlike in the URLs ResolveLocation builds.
    EXPECT_EQ(WireUrl(target), "http://h:8080/a%20b%09%01%7F/%41/\xc3\xa9?q=1%202");
    target.secure = true;
    target.port = 443;
    target.path = "/";
    EXPECT_EQ(WireUrl(target), "https://h:443/");
}

// An open last line gets its CRLF only when something must follow: "X-A: 1" stays open for a GET
// without cookies, but is ended before a form type or a Cookie line. The form type goes in ahead
// of the cookies.
TEST(ComposeHeaderBlock, ContentTypeAndCookieLine) {
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        const char* name;
        std::string extra;
        std::string method;
        CookieList cookies;
        std::string block;
    } cases[] = {
        {"GET adds nothing", "", "GET", {}, ""},
        {"GET keeps the extra headers as given", "X-A: 1", "GET", {}, "X-A: 1"},
        {"POST gets the form type", "", "POST", {}, form},
        {"lower-case post gets the form type", "", "post", {}, form},
        {"a given content type is kept alone",
         "Content-Type: application/json\r\n",
         "POST",
         {},
         "Content-Type: application/json\r\n"},
        {"the search for the content type is case-sensitive",
         "content-type: text/plain\r\n",
         "POST",
         {},
         "content-type: text/plain\r\n" + form},
        {"an open line is ended before the form type", "X-A: 1", "POST", {}, "X-A: 1\r\n" + form},
        {"cookies follow an ended line",
         "X-A: 1\r\n",
         "GET",
         {"a=1", "b=2"},
         "X-A: 1\r\nCookie: a=1; b=2\r\n"},
        {"cookies end an open line first", "X-A: 1", "GET", {"a=1"}, "X-A: 1\r\nCookie: a=1\r\n"},
        {"POST with cookies", "", "POST", {"a=1"}, form + "Cookie: a=1\r\n"},
        {"a bare LF is no line end", "X-A: 1\n", "GET", {"a=1"}, "X-A: 1\n\r\nCookie: a=1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComposeHeaderBlock(c.extra, c.method, c.cookies), c.block);
    }
}

TEST(RequestText, HeaderLinesCannotCarryLineBreaks) {
    EXPECT_EQ(SplitHeaderLines(""), std::vector<std::string>{});
    EXPECT_EQ(SplitHeaderLines("A: 1\r\nB: 2"), (std::vector<std::string>{"A: 1", "B: 2"}));
    // CR and LF each separate on their own, and empty pieces are dropped.
    EXPECT_EQ(SplitHeaderLines("\r\nA: 1\n\nB: 2\rC: 3\r\n\r\n"),
              (std::vector<std::string>{"A: 1", "B: 2", "C: 3"}));
}

TEST(ResolveLocation, EachLocationForm) {
    struct Case {
        const char* requestUrl;
        const char* location;
        const char* followUp;
    } cases[] = {
        // A leading "/" keeps scheme, host and port; a default port stays unwritten.
        {"https://h:8443/a/b", "/next?x=1", "https://h:8443/next?x=1"},
        {"http://h:8080/a", "/", "http://h:8080/"},
        {"h:8080/a", "/n", "http://h:8080/n"},
        {"https://h:443/a", "/n", "https://h/n"},
        {"http://h/a", "/n", "http://h/n"},
        {"http://h/a", "//other/x", "http://h//other/x"},
        // "://" is used unchanged, for another host or scheme as well.
        {"http://h/a", "https://other:9/x", "https://other:9/x"},
        {"https://h/a", "HTTP://other/", "HTTP://other/"},
        {"http://h/a", "ftp://other/x", ""},
        {"http://h/a", "javascript://x", ""},
        {"http://h/a", "next?u=http://x", ""},
        // Relative: cut after the last "/" behind the host.
        {"http://h:81/dir/file?q=1", "other?x=2", "http://h:81/dir/other?x=2"},
        {"https://h/dir/sub/", "f", "https://h/dir/sub/f"},
        {"http://h:81", "page", "http://h:81/page"},
        {"HTTPS://h", "page", "HTTPS://h/page"},
        {"h:81/a/b", "c", "h:81/a/c"},
        {"http://h/a?next=/x/y", "z", "http://h/a?next=/x/z"},
        {"http://h/a/", "../b", "http://h/a/../b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.requestUrl) + " + " + c.location);
        EXPECT_EQ(ResolveLocation(c.requestUrl, SplitRequestUrl(c.requestUrl), c.location),
                  c.followUp);
    }
}

TEST(ProxyList, HttpProxyServesHttpsAndSchemesPickTheirEntry) {
    // The entry is renamed because ProxyForScheme finds nothing for a secure request in
    // "HTTP=p:1", as the table below shows.
    EXPECT_EQ(ProxyListForRequest("HTTP=p:1", true), "HTTPS=p:1");
    EXPECT_EQ(ProxyListForRequest("http=p:1", true), "HTTPS=p:1");
    EXPECT_EQ(ProxyListForRequest("HTTP=p:1", false), "HTTP=p:1");
    EXPECT_EQ(ProxyListForRequest("HTTPS=p:1", true), "HTTPS=p:1");
    EXPECT_EQ(ProxyListForRequest("p:1", true), "p:1");

    // Blanks and semicolons both separate entries. One without a scheme serves either kind of
    // request, but a matching scheme wins even when it comes later, as in "q:2 HTTP=p:1".
    struct Case {
        const char* list;
        bool secure;
        const char* proxy;
    } cases[] = {
        {"HTTP=p:1", false, "p:1"},
        {"HTTP=p:1", true, ""},
        {"HTTPS=p:1", true, "p:1"},
        {"https=p:1", false, ""},
        {"p:1", false, "p:1"},
        {"p:1", true, "p:1"},
        {"q:2 HTTP=p:1", false, "p:1"},
        {"HTTP=p:1;HTTPS=s:2", true, "s:2"},
        {"ftp=f:3", false, ""},
        {"HTTP=", false, ""},
        {"", false, ""},
        {" ; ", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + (c.secure ? " secure" : " plain"));
        EXPECT_EQ(ProxyForScheme(c.list, c.secure), c.proxy);
    }
}

} // namespace
} // namespace tarnwick
