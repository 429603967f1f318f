// The cookie list that a redirect chain carries. The input is a run of Set-Cookie values
// separated by NUL bytes. After every merge each name is held once, no entry is empty
// or carries a line break or an attribute, and the Cookie line stays one line.
#include "fuzz_check.h"
#include "net/cookie_list.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;

void CheckList(const CookieList& cookies) {
    std::set<std::string> names;
    for (const std::string& entry : cookies) {
        const std::size_t equals = entry.find('=');
        FUZZ_CHECK(equals != std::string::npos && equals + 1 < entry.size());
        FUZZ_CHECK(entry.find_first_of("\r\n;") == std::string::npos);
        FUZZ_CHECK(names.insert(entry.substr(0, equals)).second);
    }
    const std::string header = BuildCookieHeader(cookies);
    FUZZ_CHECK(header.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(cookies.empty() == header.empty());
    FUZZ_CHECK(header.empty() || header.starts_with("Cookie: "));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::AsText(data, size);
    std::vector<std::string> values;
    while (true) {
        const std::size_t nul = text.find('\0');
        values.emplace_back(text.substr(0, nul));
        if (nul == std::string_view::npos) {
            break;
        }
        text.remove_prefix(nul + 1);
    }

    CookieList cookies;
    for (const std::string& value : values) {
        const std::size_t before = cookies.size();
        StoreCookie(value, cookies);
        CheckList(cookies);
        FUZZ_CHECK(cookies.size() + 1 >= before && cookies.size() <= before + 1);
    }

    // Merging a whole answer stops at the first value that is too long.
    CookieList collected;
    CollectSetCookies(values, collected);
    CheckList(collected);
    std::size_t kept = 0;
    while (kept < values.size() && values[kept].size() <= kMaxSetCookieLength) {
        ++kept;
    }
    CookieList expected;
    for (std::size_t i = 0; i < kept; ++i) {
        StoreCookie(values[i], expected);
    }
    FUZZ_CHECK(collected == expected);
    return 0;
}
