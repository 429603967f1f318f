// The body of a v4 lookup: the request format that the maker's service hands
// out, with one entry per URL in place of its placeholder. The service checks
// a format with the same expansion that the program sends.
#pragma once

#include "protocol/service_protocol.h"

#include <string>
#include <vector>

namespace tarnwick {

// One entry is kEntryStart + the escaped URL + kEntryEnd; entries are joined by
// kEntrySeparator.
inline constexpr char kEntryStart[] = R"({"url":")";
inline constexpr char kEntryEnd[] = R"("})";
inline constexpr char kEntrySeparator[] = ",\r\n";

// The URL as the inside of a JSON string: quotes, backslashes and control bytes
// (tabs too) are escaped, so one URL can neither break its batch nor add entries;
// a byte that is not part of well-formed UTF-8 becomes its %XX escape, so the body
// is always valid JSON.
std::string EscapeJsonString(const std::string& text);

// The request body for these URLs: the format with every blank and tab removed,
// then the entries joined by ",\r\n" in place of every "#url_list#". The URLs keep
// their blanks.
std::string ExpandLookupBody(const std::string& requestFormat,
                             const std::vector<std::string>& urls);

} // namespace tarnwick
