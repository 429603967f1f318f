#include "net/cookie_list.h"

#include <algorithm>
#include <string_view>

namespace tarnwick {
namespace {

bool IsTrimmedSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string Trim(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsTrimmedSpace(text[first])) {
        ++first;
    }
    while (last > first && IsTrimmedSpace(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

} // namespace

std::string BuildCookieHeader(const CookieList& cookies) {
    if (cookies.empty()) {
        return {};
    }
    std::string header = "Cookie: ";
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        if (i > 0) {
            header += "; ";
        }
        header += cookies[i];
    }
    return header;
}

void StoreCookie(const std::string& setCookieValue, CookieList& cookies) {
    const std::string pair = Trim(setCookieValue.substr(0, setCookieValue.find(';')));
    // A line break inside would end the Cookie line of the next request and start a
    // header of the server's choosing there.
    if (pair.find_first_of("\r\n") != std::string::npos) {
        return;
    }
    const std::size_t equals = pair.find('=');
    if (equals == std::string::npos) {
        return;
    }
    // The key keeps its "=" so that the name "a" does not match an entry for "ab".
    const std::string_view key(pair.data(), equals + 1);
    const bool emptyValue = equals + 1 == pair.size();

    const auto match = std::find_if(cookies.begin(), cookies.end(), [&](const std::string& entry) {
        return entry.compare(0, key.size(), key) == 0;
    });
    if (match != cookies.end()) {
        if (emptyValue) {
            cookies.erase(match);
        } else {
            *match = pair;
        }
    } else if (!emptyValue) {
        cookies.push_back(pair);
    }
}

void CollectSetCookies(const std::vector<std::string>& setCookieValues, CookieList& cookies) {
    for (const std::string& value : setCookieValues) {
        if (value.size() > kMaxSetCookieLength) {
            return;
        }
        StoreCookie(value, cookies);
    }
}

} // namespace tarnwick
