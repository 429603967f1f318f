#include "urlexpr/canonical_host.h"

#include "codec/text_util.h"
#include "urlexpr/idna.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarnwick {
namespace {

// A label longer than this is not converted: no valid name has one (63 ASCII
// bytes at most after conversion), and punycode's cost grows with the square of
// the label's length.
constexpr std::size_t kMaxConvertedLabel = 255;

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

// The ASCII form of a lower-cased label with bytes above 0x7F (which may hold
// dots of another script and so be several labels), or the label itself when
// it has no usable ASCII form.
std::string ConvertLabel(std::string_view label) {
    if (label.size() > kMaxConvertedLabel || label.find('\0') != std::string_view::npos) {
        return std::string(label);
    }
    const std::optional<std::string> converted = HostNameToAscii(label);
    return converted && IsPlainName(*converted) ? *converted : std::string(label);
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

using Ipv6Groups = std::array<std::uint16_t, 8>;

// Strict dotted decimal, as an IPv6 literal may end in it: four numbers from 0
// to 255 without leading zeros ("::ffff:01.2.3.4" is refused, not guessed
// octal).
std::optional<std::uint32_t> ParseDottedQuad(std::string_view text) {
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
        }
        if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0')) {
            return std::nullopt;
        }
        text.remove_prefix(digits);
        address = address << 8 | value;
        if (part < 3) {
            if (!text.starts_with('.')) {
                return std::nullopt;
            }
            text.remove_prefix(1);
        }
    }
    if (!text.empty()) {
        return std::nullopt;
    }
    return address;
}

// One to four hex digits.
std::optional<std::uint16_t> ParseHexGroup(std::string_view text) {
    if (text.empty() || text.size() > 4) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        value = value << 4 | digit;
    }
    return static_cast<std::uint16_t>(value);
}

// The address written between the brackets of a lower-cased IPv6 literal:
// eight hex groups, or fewer with one "::" standing for at least one zero
// group, the last 32 bits optionally in dotted decimal. Anything else,
// including a zone ("fe80::1%eth0"), is nullopt.
std::optional<Ipv6Groups> ParseIpv6(std::string_view text) {
    Ipv6Groups groups{};
    std::size_t count = 0;
    std::optional<std::size_t> gap;
    std::size_t i = 0;
    if (text.starts_with("::")) {
        gap = 0;
        i = 2;
    } else if (text.starts_with(':')) {
        return std::nullopt;
    }
    while (i < text.size()) {
        if (count == groups.size()) {
            return std::nullopt;
        }
        std::size_t end = text.find(':', i);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view piece = text.substr(i, end - i);
        if (piece.find('.') != std::string_view::npos) {
            const auto address = ParseDottedQuad(piece);
            if (!address || end != text.size() || count > groups.size() - 2) {
                return std::nullopt;
            }
            groups[count++] = static_cast<std::uint16_t>(*address >> 16);
            groups[count++] = static_cast<std::uint16_t>(*address & 0xFFFFu);
            break;
        }
        const auto group = ParseHexGroup(piece);
        if (!group) {
            return std::nullopt;
        }
        groups[count++] = *group;
        if (end == text.size()) {
            break;
        }
        if (end + 1 < text.size() && text[end + 1] == ':') {
            if (gap) {
                return std::nullopt;
            }
            gap = count;
            i = end + 2;
        } else if (end + 1 == text.size()) {
            return std::nullopt; // a lone ":" at the end
        } else {
            i = end + 1;
        }
    }
    if (!gap) {
        return count == groups.size() ? std::optional(groups) : std::nullopt;
    }
    if (count == groups.size()) {
        return std::nullopt;
    }
    // The groups after "::" move to the end; the ones they leave are zero.
    const std::size_t after = count - *gap;
    for (std::size_t k = 0; k < after; ++k) {
        groups[groups.size() - 1 - k] = groups[count - 1 - k];
        groups[count - 1 - k] = 0;
    }
    return groups;
}

// The IPv4 address that an IPv4-mapped address (::ffff:0:0/96) or one in the
// NAT64 well-known prefix (64:ff9b::/96) stands for; these are hashed as the
// plain IPv4 address, nullopt for any other address.
std::optional<std::uint32_t> EmbeddedIpv4(const Ipv6Groups& groups) {
    constexpr std::array<std::uint16_t, 6> kMapped = {0, 0, 0, 0, 0, 0xFFFF};
    constexpr std::array<std::uint16_t, 6> kNat64 = {0x64, 0xFF9B, 0, 0, 0, 0};
    const bool mapped = std::equal(kMapped.begin(), kMapped.end(), groups.begin());
    const bool nat64 = std::equal(kNat64.begin(), kNat64.end(), groups.begin());
    if (!mapped && !nat64) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(groups[6]) << 16 | groups[7];
}

// RFC 5952's text form: lower-case hex without leading zeros, the longest run
// of two or more zero groups (the first of equal runs) written "::".
std::string Rfc5952(const Ipv6Groups& groups) {
    std::size_t bestStart = groups.size();
    std::size_t bestLength = 1;
    for (std::size_t start = 0; start < groups.size();) {
        std::size_t end = start;
        while (end < groups.size() && groups[end] == 0) {
            ++end;
        }
        if (end - start > bestLength) {
            bestStart = start;
            bestLength = end - start;
        }
        start = end == start ? start + 1 : end;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        if (k == bestStart) {
            out += "::";
            k += bestLength - 1;
            continue;
        }
        if (!out.empty() && !out.ends_with(':')) {
            out += ':';
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (groups[k] >> shift) & 0xFu;
            if (digit != 0 || started || shift == 0) {
                out += kHex[digit];
                started = true;
            }
        }
    }
    return out;
}

// The canonical form of a bracketed literal ("[...]" and nothing after): dotted
// IPv4 for a mapped or NAT64 address, RFC 5952 inside brackets for any other,
// and empty when it is no IPv6 address at all.
std::string CanonicalLiteral(std::string_view literal) {
    if (literal.size() < 2) {
        return {};
    }
    const std::string inner = ToLowerAscii(literal.substr(1, literal.size() - 2));
    const std::optional<Ipv6Groups> groups = ParseIpv6(inner);
    if (!groups) {
        return {};
    }
    if (const auto address = EmbeddedIpv4(*groups)) {
        return DottedDecimal(*address);
    }
    return "[" + Rfc5952(*groups) + "]";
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
    // A host in brackets is an IPv6 literal or nothing at all.
    if (host.starts_with('[')) {
        return CanonicalLiteral(BracketedLiteral(host));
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
    // back as a bracketed literal, so it is read as one now.
    if (name.starts_with('[')) {
        return CanonicalLiteral(BracketedLiteral(name));
    }
    return name;
}

bool IsAddressHost(std::string_view canonicalHost) {
    return canonicalHost.starts_with('[') || ParseIpv4(canonicalHost).has_value();
}

} // namespace tarnwick
