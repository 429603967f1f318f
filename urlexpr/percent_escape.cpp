#include "urlexpr/percent_escape.h"

#include "codec/text_util.h"

namespace tarnwick {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = ToLowerAscii(c);
    if (lower >= 'a' && lower <= 'f') {
        return lower - 'a' + 10;
    }
    return -1;
}

bool NeedsEscape(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x7F || c == '#' || c == '%';
}

} // namespace

// Decoding whenever the output ends in an escape reaches the same result as
// decoding the whole text pass after pass: two escapes can never overlap, so the
// order in which they are decoded does not matter. A decoded byte can only
// complete an escape that ends with it, so only the output's tail is looked at,
// and each byte is written once and removed at most once.
std::string UnescapeFully(std::string text) {
    if (text.find('%') == std::string::npos) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        while (out.size() >= 3 && out[out.size() - 3] == '%') {
            const int high = HexValue(out[out.size() - 2]);
            const int low = HexValue(out.back());
            if (high < 0 || low < 0) {
                break;
            }
            out.resize(out.size() - 3);
            out += static_cast<char>(high * 16 + low);
        }
    }
    return out;
}

std::string Escaped(std::string text) {
    std::size_t first = 0;
    while (first < text.size() && !NeedsEscape(text[first])) {
        ++first;
    }
    if (first == text.size()) {
        return text;
    }
    std::string out(text, 0, first);
    out.reserve(text.size() + 16);
    for (std::size_t i = first; i < text.size(); ++i) {
        if (NeedsEscape(text[i])) {
            AppendPercentByte(out, text[i]);
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace tarnwick
