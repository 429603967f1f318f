#include "urlexpr/canonical_host.h"

#include "codec/text_util.h"

#include <array>
#include <idn2.h>
#include <memory>
#include <utility>

namespace tarnwick {
namespace {

// A label longer than this is not handed to libidn2: no valid name has one
// (63 ASCII bytes at most after conversion), and punycode's cost grows with the
// square of the label's length.
constexpr std::size_t kMaxConvertedLabel = 255;

struct Idn2Free {
    void operator()(char* p) const { idn2_free(p); }
};

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Only letters, digits, "-" and "." may come back from a conversion; anything
// else (a mapped ":" or "/", say) would change how the URL splits when it is read
// again, so such a result is not used.
bool IsPlainName(std::string_view text) {
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!plain) {
            return false;
        }
    }
    return !text.empty();
}

// The punycode form of a lower-cased label with bytes above 0x7F, or the label
// itself when it is not a valid internationalised name.
std::string ConvertLabel(std::string_view label) {
    if (label.size() > kMaxConvertedLabel || label.find('\0') != std::string_view::npos) {
        return std::string(label);
    }
    const std::string input(label);
    char* raw = nullptr;
    const int rc = idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NONTRANSITIONAL);
    const std::unique_ptr<char, Idn2Free> converted(raw);
    if (rc != IDN2_OK || converted == nullptr) {
        return input;
    }
    const std::string_view result(converted.get());
    return IsPlainName(result) ? std::string(result) : input;
}

bool HasEmptyLabel(std::string_view host) {
    return host.empty() || host.front() == '.' || host.back() == '.' ||
           host.find("..") != std::string_view::npos;
}

// Labels joined by single dots, empty labels left out.
std::string JoinLabels(std::string_view host) {
    std::string out;
    std::size_t start = 0;
    while (start <= host.size()) {
        std::size_t dot = host.find('.', start);
        if (dot == std::string_view::npos) {
            dot = host.size();
        }
        if (dot > start) {
            if (!out.empty()) {
                out += '.';
            }
            out.append(host.substr(start, dot - start));
        }
        start = dot + 1;
    }
    return out;
}

// One IPv4 part in C's notation, or nullopt when it is not a number or exceeds
// 32 bits.
std::optional<std::uint64_t> ParseIpv4Part(std::string_view part) {
    unsigned base = 10;
    if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() > 1 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    if (part.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : part) {
        unsigned digit = 0;
        const char lower = ToLowerAscii(c);
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (lower >= 'a' && lower <= 'f') {
            digit = static_cast<unsigned>(lower - 'a' + 10);
        } else {
            return std::nullopt;
        }
        if (digit >= base) {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > 0xFFFFFFFFu) {
            return std::nullopt;
        }
    }
    return value;
}

std::string DottedDecimal(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) {
            out += '.';
        }
        out += std::to_string((address >> shift) & 0xFFu);
    }
    return out;
}

} // namespace

std::string_view BracketedLiteral(std::string_view host) {
    const std::size_t close = host.find(']');
    if (!host.starts_with('[') || close == std::string_view::npos) {
        return {};
    }
    return host.substr(0, close + 1);
}

std::optional<std::uint32_t> ParseIpv4(std::string_view host) {
    std::array<std::uint64_t, 4> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        if (count == parts.size()) {
            return std::nullopt;
        }
        std::size_t dot = host.find('.', start);
        if (dot == std::string_view::npos) {
            dot = host.size();
        }
        const auto part = ParseIpv4Part(host.substr(start, dot - start));
        if (!part) {
            return std::nullopt;
        }
        parts[count++] = *part;
        if (dot == host.size()) {
            break;
        }
        start = dot + 1;
    }
    std::uint64_t address = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFF) {
            return std::nullopt;
        }
        address = address << 8 | parts[i];
    }
    // The last part fills every byte not yet given: all four for "3279880203".
    const std::uint64_t last = parts[count - 1];
    const unsigned lastBits = 8 * static_cast<unsigned>(5 - count);
    if (last >> lastBits != 0) {
        return std::nullopt;
    }
    address = address << lastBits | last;
    return static_cast<std::uint32_t>(address);
}

std::string CanonicalHost(std::string_view host) {
    if (const std::string_view literal = BracketedLiteral(host); !literal.empty()) {
        return ToLowerAscii(literal);
    }
    // Labels are converted one by one, so that one label that is not a valid name
    // (an underscore, say) leaves the others converted. A host of plain ASCII, by
    // far the most common, has nothing to convert.
    std::string converted;
    if (IsAscii(host)) {
        converted = ToLowerAscii(host);
    } else {
        std::size_t start = 0;
        while (start <= host.size()) {
            std::size_t dot = host.find('.', start);
            if (dot == std::string_view::npos) {
                dot = host.size();
            }
            const std::string label = ToLowerAscii(host.substr(start, dot - start));
            converted += IsAscii(label) ? label : ConvertLabel(label);
            if (dot < host.size()) {
                converted += '.';
            }
            start = dot + 1;
        }
    }
    // Conversion may map a full stop of another script to "." and so leave dots
    // at the ends or side by side; they are joined only now.
    std::string name = HasEmptyLabel(converted) ? JoinLabels(converted) : std::move(converted);
    if (const auto address = ParseIpv4(name)) {
        return DottedDecimal(*address);
    }
    // A name that starts with "[" once its dots are gone (".[a]b") would be read
    // back as a bracketed literal, so it is cut the same way now.
    if (const std::string_view literal = BracketedLiteral(name); !literal.empty()) {
        name.resize(literal.size());
    }
    return name;
}

bool IsAddressHost(std::string_view canonicalHost) {
    return canonicalHost.starts_with('[') || ParseIpv4(canonicalHost).has_value();
}

} // namespace tarnwick
