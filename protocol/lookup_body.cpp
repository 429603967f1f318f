#include "protocol/lookup_body.h"

#include "codec/text_util.h"

namespace tarnwick {

namespace {

// The length of the well-formed UTF-8 sequence at `at` (shortest form, no surrogates,
// at most U+10FFFF), or 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t at) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string EscapeJsonString(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const std::size_t length = Utf8SequenceLength(text, i);
            if (length == 0) {
                // Not UTF-8, so not JSON: sent as its %XX escape, the form Google's
                // canonicalisation gives such a byte anyway.
                AppendPercentByte(escaped, c);
                ++i;
            } else {
                escaped.append(text, i, length);
                i += length;
            }
            continue;
        }
        ++i;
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
            escaped += "\\t";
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
    // Blanks and tabs go from the format only: the URLs go out exactly as loaded.
    std::string format;
    format.reserve(requestFormat.size());
    for (const char c : requestFormat) {
        if (c != ' ' && c != '\t') {
            format += c;
        }
    }
    std::string entries;
    for (const std::string& url : urls) {
        if (!entries.empty()) {
            entries += kEntrySeparator;
        }
        entries += kEntryStart;
        entries += EscapeJsonString(url);
        entries += kEntryEnd;
    }
    return ReplaceAll(format, kUrlListPlaceholder, entries);
}

} // namespace tarnwick
