/*
 * Pins down how a list of plain "name=value" strings is turned into a request header line and
 * updated from Set-Cookie values. The merge cases feed their values one after another into a copy
 * of the starting list, so a result can depend on what earlier values left behind. The last test
 * hands over a whole batch and checks where the collecting ends.
 */
#include "net/cookie_list.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(CookieList, HeaderJoinsEntriesInOrder) {
    EXPECT_EQ(BuildCookieHeader({}), "");
    EXPECT_EQ(BuildCookieHeader({"a=1"}), "Cookie: a=1");
    EXPECT_EQ(BuildCookieHeader({"a=1", "b=2", "c= x y"}), "Cookie: a=1; b=2; c= x y");
}

TEST(CookieList, StoreCookieMergesValues) {
    struct Case {
        const char* name;
        CookieList before;
        std::vector<std::string> setCookies;
        CookieList after;
    } cases[] = {
        {"attributes are dropped", {}, {"a=1; Path=/; HttpOnly"}, {"a=1"}},
        {"a known name is replaced in place", {"a=1", "b=2"}, {"a=3; Path=/"}, {"a=3", "b=2"}},
        {"an empty value removes the entry", {"a=1", "b=2"}, {"a=; Max-Age=0"}, {"b=2"}},
        {"an empty value for an unknown name is dropped", {"a=1"}, {"b="}, {"a=1"}},
        {"ends are trimmed, inner blanks kept", {}, {" \t a=one two \r\n"}, {"a=one two"}},
        {"a value without = is ignored", {"a=1"}, {"flag; Secure", "", "  ;a=2"}, {"a=1"}},
        {"names differ by letter case", {}, {"A=1", "a=1"}, {"A=1", "a=1"}},
        {"a name is matched with its =", {"ab=1"}, {"a=2", "a="}, {"ab=1"}},
        {"the later of two values wins", {}, {"s=1", "t=1", "s=2"}, {"s=2", "t=1"}},
        {"the value keeps later = signs", {}, {"q=a=b=c; Path=/"}, {"q=a=b=c"}},
        {"a new name goes to the end", {"a=1", "b=2"}, {"c=3", "a=4"}, {"a=4", "b=2", "c=3"}},
        {"a line break inside is refused",
         {"a=1"},
         {"a=2\rX-Injected: 1", "b=x\ny", "c=3"},
         {"a=1", "c=3"}},
        {"an expiry in the past does not delete",
         {"a=1"},
         {"a=2; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
         {"a=2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CookieList cookies = c.before;
        for (const std::string& value : c.setCookies) {
            StoreCookie(value, cookies);
        }
        EXPECT_EQ(cookies, c.after);
    }
}

TEST(CookieList, CollectStopsAtTheFirstValueTooLongToRead) {
    // The two characters of "n=" count towards the limit, so this value is exactly
    // kMaxSetCookieLength long and is still stored.
    const std::string longest = "n=" + std::string(kMaxSetCookieLength - 2, 'x');
    CookieList cookies;
    CollectSetCookies({"a=1", longest, "b=2"}, cookies);
    EXPECT_EQ(cookies, (CookieList{"a=1", longest, "b=2"}));

    cookies.clear();
    // The overlong value ends the collecting instead of being skipped: b=2 is short enough but
    // comes after it, while a=1, stored before it, stays.
    CollectSetCookies({"a=1", longest + "x", "b=2"}, cookies);
    EXPECT_EQ(cookies, CookieList{"a=1"});
}

} // namespace
} // namespace tarnwick
