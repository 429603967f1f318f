#include "urlexpr/url_expressions.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

TEST(UrlExpressions, HostsThenPathsInOrder) {
    struct Case {
        const char* url;
        std::vector<std::string> expressions;
    } const cases[] = {
        {"http://a.b.c/1/2.html?param=1",
         {"a.b.c/1/2.html?param=1", "a.b.c/1/2.html", "a.b.c/", "a.b.c/1/", "b.c/1/2.html?param=1",
          "b.c/1/2.html", "b.c/", "b.c/1/"}},
        // Beyond five labels only the last five count: b.c.d.e.f.g is skipped.
        {"http://a.b.c.d.e.f.g/1.html",
         {"a.b.c.d.e.f.g/1.html", "a.b.c.d.e.f.g/", "c.d.e.f.g/1.html", "c.d.e.f.g/",
          "d.e.f.g/1.html", "d.e.f.g/", "e.f.g/1.html", "e.f.g/", "f.g/1.html", "f.g/"}},
        // Five labels: the longest suffix is the host itself, listed once.
        {"http://a.b.c.d.e/", {"a.b.c.d.e/", "b.c.d.e/", "c.d.e/", "d.e/"}},
        {"http://1.2.3.4/1/", {"1.2.3.4/1/", "1.2.3.4/"}},
        {"http://[::1]/x", {"[::1]/x", "[::1]/"}},
        {"http://localhost/", {"localhost/"}},
        // Only the first four prefixes, each ending in "/"; the file is never one.
        {"http://a.b/1/2/3/4/5/6.html",
         {"a.b/1/2/3/4/5/6.html", "a.b/", "a.b/1/", "a.b/1/2/", "a.b/1/2/3/"}},
        {"http://a.b/1/2/", {"a.b/1/2/", "a.b/", "a.b/1/"}},
        // An empty query is still a query.
        {"http://a.b/q?", {"a.b/q?", "a.b/q", "a.b/"}},
        // A decoded "?" in the path starts the query.
        {"http://a.b/x%3Fy", {"a.b/x?y", "a.b/x", "a.b/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto url = CanonicalizeUrl(c.url);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(UrlExpressions(*url), c.expressions);
    }
}

TEST(UrlExpressions, AtMostThirty) {
    const auto url = CanonicalizeUrl("http://a.b.c.d.e.f/1/2/3/4/5.html?q");
    ASSERT_TRUE(url.has_value());
    const std::vector<std::string> expressions = UrlExpressions(*url);
    ASSERT_EQ(expressions.size(), 30u);
    EXPECT_EQ(expressions.front(), "a.b.c.d.e.f/1/2/3/4/5.html?q");
    EXPECT_EQ(expressions.back(), "e.f/1/2/3/");
}

} // namespace
} // namespace tarnwick
