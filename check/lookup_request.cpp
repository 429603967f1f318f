#include "check/lookup_request.h"

#include "app/window/brindlemark_dlg.h"
#include "net/http_request.h"

namespace tarnwick {

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return text;
    }
    std::string result;
    result.reserve(text.size());
    size_t start = 0;
    for (size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, start)) {
        result.append(text, start, hit - start);
        result += to;
        start = hit + from.size();
    }
    result.append(text, start, std::string::npos);
    return result;
}

std::string EscapeJsonString(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            escaped += "\\\"";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += c;
            break;
        default:
            if (byte < 0x20) {
                escaped += "\\u00";
                escaped += kHex[byte >> 4];
                escaped += kHex[byte & 0xF];
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

std::string ExpandLookupBody(const std::string& requestFormat,
                             const std::vector<std::string>& urls) {
    std::string entries;
    for (const std::string& url : urls) {
        if (!entries.empty()) {
            entries += kEntrySeparator;
        }
        entries += ReplaceAll(kEntryTemplate, "#url#", EscapeJsonString(url));
    }
    const std::string expanded = ReplaceAll(requestFormat, kUrlListPlaceholder, entries);
    std::string body;
    body.reserve(expanded.size());
    for (const char c : expanded) {
        if (c != ' ' && c != '\t') {
            body += c;
        }
    }
    return body;
}

std::string BuildLookupBody(const CBrindlemarkDlg& dlg, const std::vector<std::string>& urls) {
    return ExpandLookupBody(dlg.m_strRequestFormat, urls);
}

std::string LookupUrl(const std::string& host, const std::string& key) {
    return "https://" + host + "/v4/threatMatches:find?key=" + key;
}

namespace {

// The bytes a query value may carry as they are.
bool IsUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

std::string PercentEncode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsUnreserved(c)) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::size_t V5QueryCost(const std::string& url) {
    std::size_t cost = 6; // "urls=" and "&"
    for (const char c : url) {
        cost += IsUnreserved(c) ? 1 : 3;
    }
    return cost;
}

std::string V5SearchPath(const std::vector<std::string>& urls, const std::string& key) {
    std::string path = "/v5/urls:search?";
    for (const std::string& url : urls) {
        path += "urls=";
        path += PercentEncode(url);
        path += '&';
    }
    return path + "key=" + key + "&alt=json";
}

LookupCall PrepareLookup(const CBrindlemarkDlg& dlg, const std::vector<std::string>& urls) {
    const std::string& host = dlg.GetSettings().safeBrowsingHost;
    if (dlg.m_eLookupApi == SafeBrowsingApi::V5) {
        return {"https://" + host + V5SearchPath(urls, dlg.m_strLookupKey), "GET", ""};
    }
    return {LookupUrl(host, dlg.m_strLookupKey), "POST", BuildLookupBody(dlg, urls)};
}

std::string SendLookup(CBrindlemarkDlg& dlg, const LookupCall& call, RequestOutcome& outcome) {
    const CheckSettings& check = dlg.GetSettings().check;
    RequestControl control;
    control.deadline = check.deadline;
    control.maxBodyBytes = check.maxAnswerBytes;
    control.keepGoing = &dlg.m_bRunning;
    CookieList cookies;
    const bool post = call.method == "POST";
    return HttpRequest(call.url, cookies, call.method, post ? call.body.data() : nullptr,
                       static_cast<std::uint32_t>(call.body.size()),
                       post ? "Content-Type: application/json\r\n" : nullptr, "", 0, nullptr,
                       &control, &outcome);
}

} // namespace tarnwick
