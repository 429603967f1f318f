#include "protocol/lookup_body.h"

#include "codec/text_util.h"
#include "protocol/service_protocol.h"

#include <string_view>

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

// Appends `text` as the inside of a JSON string. Runs of bytes that need no escape
// (all of a common URL) are copied in one append, not byte by byte: a v4 body of
// 500 URLs is built for every batch a worker sends.
void AppendJsonEscaped(std::string& out, const std::string& text) {
    std::size_t plain = 0; // start of the run of bytes not yet copied
    const auto flush = [&](std::size_t upTo) { out.append(text, plain, upTo - plain); };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (byte >= 0x80) {
            const std::size_t length = Utf8SequenceLength(text, i);
            if (length != 0) {
                i += length; // well-formed UTF-8 goes as it is, in the run
                continue;
            }
            // Not UTF-8, so not JSON: sent as its %XX escape, the form Google's
            // canonicalisation gives such a byte anyway.
            flush(i);
            AppendPercentByte(out, c);
            plain = ++i;
            continue;
        }
        flush(i);
        plain = ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default: // the other control bytes
            out += "\\u00";
            out += kHexLower[byte >> 4];
            out += kHexLower[byte & 0xF];
        }
    }
    flush(text.size());
}

} // namespace

std::string EscapeJsonString(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    AppendJsonEscaped(escaped, text);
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
    // The body is built in one buffer with its room taken once (a v4 body of 500 URLs is
    // tens of kilobytes, built for every batch): the format's text, and the entries in
    // place of each placeholder, which is never looked for in what replaces it.
    const std::string_view placeholder = kUrlListPlaceholder;
    constexpr std::size_t kEntryBytes =
        sizeof kEntryStart - 1 + sizeof kEntryEnd - 1 + sizeof kEntrySeparator - 1;
    std::size_t entryRoom = 0;
    for (const std::string& url : urls) {
        entryRoom += url.size() + kEntryBytes;
    }
    std::size_t hits = 0;
    for (std::size_t hit = format.find(placeholder); hit != std::string::npos;
         hit = format.find(placeholder, hit + placeholder.size())) {
        ++hits;
    }
    std::string body;
    body.reserve(format.size() + hits * entryRoom);
    std::size_t pos = 0;
    for (std::size_t hit = format.find(placeholder); hit != std::string::npos;
         hit = format.find(placeholder, pos)) {
        body.append(format, pos, hit - pos);
        for (std::size_t i = 0; i < urls.size(); ++i) {
            if (i > 0) {
                body += kEntrySeparator;
            }
            body += kEntryStart;
            AppendJsonEscaped(body, urls[i]);
            body += kEntryEnd;
        }
        pos = hit + placeholder.size();
    }
    body.append(format, pos);
    return body;
}

} // namespace tarnwick
