// Small text jobs over byte strings that every part of the program and both
// companion programs need: ASCII case folding, trimming, replacing, hex digits.
// Bytes outside ASCII are left as they are; nothing here depends on the locale.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr char kHexUpper[] = "0123456789ABCDEF";
inline constexpr char kHexLower[] = "0123456789abcdef";

// Blanks that TrimAscii removes unless told otherwise: space, tab, LF, VT, FF and CR.
inline constexpr std::string_view kAsciiBlanks = " \t\n\v\f\r";

constexpr char ToLowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ToUpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string ToLowerAscii(std::string_view text);

// Equal, or starting with, when A-Z and a-z are taken as the same.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// `text` without the bytes of `blanks` at either end.
std::string_view TrimAscii(std::string_view text, std::string_view blanks = kAsciiBlanks);

// Every occurrence of `from`, left to right, replaced by `to` without rescanning
// what was put in. Case-sensitive; an empty `from` changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// `text` itself when it has at most `maxBytes` bytes; otherwise its first bytes, at
// most `maxBytes` of them and never part of a UTF-8 sequence, then "…" (so up to
// maxBytes + 3 bytes). Keeps a giant text from reaching a widget that would lay it
// all out only to show a few hundred characters.
std::string ClipUtf8(std::string_view text, std::size_t maxBytes);

// A-Z, a-z, 0-9, "-", ".", "_" and "~": the bytes a URL query value carries as they are.
constexpr bool IsUnreservedUrlByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Appends "%XX" for the byte `c`, with capital hex digits.
inline void AppendPercentByte(std::string& out, char c) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHexUpper[byte >> 4];
    out += kHexUpper[byte & 0x0F];
}

} // namespace tarnwick
