// The cookie list that one call chain of HttpRequest carries: name=value
// entries in the order their names were first seen, with no attributes.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

using CookieList = std::vector<std::string>;

// Longest Set-Cookie value that is read from an answer; a longer one ends the
// reading of that answer's cookies.
inline constexpr std::size_t kMaxSetCookieLength = 10239;

// "Cookie: " and the entries joined by "; ", without a line end; empty for an
// empty list.
std::string BuildCookieHeader(const CookieList& cookies);

// Merges one Set-Cookie value: its attributes are dropped, a known name is
// replaced in place, an empty value removes the name, a new name is appended.
// A name=value holding CR or LF is refused: it could not go back out safely.
void StoreCookie(const std::string& setCookieValue, CookieList& cookies);

// Merges the Set-Cookie header values of one answer, in the order received.
// The first value longer than kMaxSetCookieLength ends the merge: it and the
// values after it are ignored.
void CollectSetCookies(const std::vector<std::string>& setCookieValues, CookieList& cookies);

} // namespace tarnwick
