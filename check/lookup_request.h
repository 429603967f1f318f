// The Safe Browsing request of one batch: the request format with the batch's
// URL entries in place of "#url_list#", POSTed to threatMatches:find.
#pragma once

#include "net/http_request.h"

#include <string>
#include <vector>

namespace tarnwick {

class CBrindlemarkDlg;

inline constexpr char kEntryTemplate[] = R"({"url": "#url#"})";
inline constexpr char kEntrySeparator[] = ",\r\n";
inline constexpr char kUrlListPlaceholder[] = "#url_list#";

// Replaces every occurrence of `from`, left to right, without rescanning what
// was put in. Case-sensitive; an empty `from` changes nothing.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);

// The URL as the inside of a JSON string: quotes, backslashes and control
// bytes are escaped so one URL can neither break its batch nor add entries.
// Tabs stay as they are: the body's blank and tab removal takes them out.
std::string EscapeJsonString(const std::string& text);

// The request body for these URLs: the entries joined by ",\r\n" in place of
// every "#url_list#" of the format, then every blank and tab removed.
std::string ExpandLookupBody(const std::string& requestFormat,
                             const std::vector<std::string>& urls);

// The request body for a batch's URLs (as taken, see RowStore::TakeBatch).
std::string BuildLookupBody(const CBrindlemarkDlg& dlg, const std::vector<std::string>& urls);

// "https://" + host + "/v4/threatMatches:find?key=" + key, the key unchanged.
std::string LookupUrl(const std::string& host, const std::string& key);

// Sends the body and returns the answer of a 2xx reply, or "" on any failure, with
// the reason in `outcome`. The call is bounded by the engine's deadline and answer
// size, and ends within about a second once the run stops.
std::string SendLookup(CBrindlemarkDlg& dlg, const std::string& body, RequestOutcome& outcome);

} // namespace tarnwick
