/*
 * Compares, trims, replaces and clips text one byte at a time. The comparisons fold both sides
 * through the single-character ToLowerAscii, and equality is the prefix test plus a length test.
 * The functions that return a string give a new copy, whereas TrimAscii returns a view into its
 * argument, valid only while those bytes live.
 */
#include "codec/text_util.h"

namespace tarnwick {

std::string ToLowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = ToLowerAscii(c);
    }
    return lower;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ToLowerAscii(text[i]) != ToLowerAscii(prefix[i])) {
            return false;
        }
    }
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

std::string_view TrimAscii(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern matches everywhere without moving pos forward, so the loop below would not
    // end.
    if (from.empty()) {
        return std::string(text);
    }
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t hit = text.find(from); hit != std::string_view::npos;
         hit = text.find(from, pos)) {
        result.append(text, pos, hit - pos);
        result.append(to);
        // The search resumes after the match in the source text: replacing "aa" by "b" in "aaa"
        // gives "ba".
        pos = hit + from.size();
    }
    result.append(text, pos);
    return result;
}

std::string ClipUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    std::size_t cut = maxBytes;
    // text[cut] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
    // would split a character, so it moves back to the lead byte: "a€" clipped to 3 bytes keeps
    // just "a".
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    std::string clipped(text.substr(0, cut));
    clipped += "\u2026";
    return clipped;
}

} // namespace tarnwick
