#include "protocol/lookup_body.h"

#include "codec/text_util.h"

namespace tarnwick {

std::string EscapeJsonString(const std::string& text) {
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
                escaped += kHexLower[byte >> 4];
                escaped += kHexLower[byte & 0xF];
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

} // namespace tarnwick
