// The body of a v4 lookup: the request format that the maker's service hands
// out, with one entry per URL in place of its placeholder. The service checks
// a format with the same expansion that the program sends.
#pragma once

#include "protocol/service_protocol.h"

#include <string>
#include <vector>

namespace tarnwick {

inline constexpr char kEntryTemplate[] = R"({"url": "#url#"})";
inline constexpr char kEntrySeparator[] = ",\r\n";

// The URL as the inside of a JSON string: quotes, backslashes and control
// bytes are escaped so one URL can neither break its batch nor add entries.
// Tabs stay as they are: the body's blank and tab removal takes them out.
std::string EscapeJsonString(const std::string& text);

// The request body for these URLs: the entries joined by ",\r\n" in place of
// every "#url_list#" of the format, then every blank and tab removed.
std::string ExpandLookupBody(const std::string& requestFormat,
                             const std::vector<std::string>& urls);

} // namespace tarnwick
