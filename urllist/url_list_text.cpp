/*
 * Splits list text into URL candidates and counts what it passes over. The layout is chosen first,
 * from the file name or a scan of the text; the walk then takes one line or CSV record at a time
 * and offers its candidate to a single counter. That counter unwraps the candidate and either
 * hands it to the sink under the next index or adds to a skip count. URLs reach the sink as views,
 * so a sink that keeps one past its call must copy it.
 */
#include "urllist/url_list_text.h"

#include "codec/text_util.h"
#include "urlexpr/url_with_host.h"

#include <array>
#include <utility>

namespace tarnwick {
namespace {

// The length of the blank that `text` starts with: an ASCII blank (space, tab, LF,
// VT, FF, CR), another Unicode White_Space character or a zero-width one (U+200B,
// U+200C, U+200D, U+2060, U+FEFF) in UTF-8; 0 when it starts with none.
std::size_t BlankAtStart(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const auto c = static_cast<unsigned char>(text[0]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        return 1;
    }
    // Other ASCII, UTF-8 continuation bytes and the invalid leads C0 and C1 start no blank.
    // BlankAtEnd relies on this when its suffix begins in the middle of a character.
    if (c < 0xC2) {
        return 0;
    }
    // A byte past the end reads as 0, which matches no case below, so a truncated sequence is no
    // blank.
    const auto at = [text](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned b1 = at(1);
    const unsigned b2 = at(2);
    switch (c) {
    case 0xC2: // U+0085, U+00A0
        return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;
    case 0xE1: // U+1680
        return b1 == 0x9A && b2 == 0x80 ? 3 : 0;
    case 0xE2: // U+2000-200D, U+2028, U+2029, U+202F; U+205F, U+2060
        return (b1 == 0x80 &&
                ((b2 >= 0x80 && b2 <= 0x8D) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) ||
                       (b1 == 0x81 && (b2 == 0x9F || b2 == 0xA0))
                   ? 3
                   : 0;
    case 0xE3: // U+3000
        return b1 == 0x80 && b2 == 0x80 ? 3 : 0;
    case 0xEF: // U+FEFF
        return b1 == 0xBB && b2 == 0xBF ? 3 : 0;
    default:
        return 0;
    }
}

// The length of the blank that `text` ends with, as BlankAtStart reads blanks.
std::size_t BlankAtEnd(std::string_view text) {
    // Blanks are 1 to 3 bytes long, and one must fill the whole suffix: for " a" the 2-byte suffix
    // starts with a blank of length 1, not 2, so it does not count.
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
        if (BlankAtStart(text.substr(text.size() - n)) == n) {
            return n;
        }
    }
    return 0;
}

// Pairs that wrap a URL in mail, chat and documents: "‹…›", "«…»", "<…>", straight and
// typographic quotes, "(…)", "[…]".
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kWrappers{{
    {"\u2039", "\u203A"},
    {"\u00AB", "\u00BB"},
    {"\u201C", "\u201D"},
    {"\u2018", "\u2019"},
    {"<", ">"},
    {"\"", "\""},
    {"'", "'"},
    {"(", ")"},
    {"[", "]"},
}};

// A bracketed IPv6 host alone ("[::1]", "[2001:db8::1]"), which is no wrapper.
bool IsBareIpv6Literal(std::string_view text) {
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') {
        return false;
    }
    const std::string_view inside = text.substr(1, text.size() - 2);
    return inside.find(':') != std::string_view::npos &&
           inside.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
}

bool HoldsBlank(std::string_view text) {
    return text.find_first_of(" \t") != std::string_view::npos;
}

bool LooksLikeCsv(std::string_view text) {
    CsvRecord record;
    std::size_t pos = 0;
    bool first = true;
    bool header = false;
    bool any = false;
    while (NextCsvRecord(text, pos, record)) {
        if (record.IsBlank()) {
            continue;
        }
        if (!record.WellFormed() || record.Size() < 2) {
            return false;
        }
        any = true;
        if (first) {
            first = false;
            header = UrlColumnOfHeader(record) >= 0;
            if (header) {
                continue;
            }
        }
        // Once a header has named the URL column, later records need just the shape checked above.
        if (header) {
            continue;
        }
        // Trimmed first, so that a stray blank at either end of a record is not taken as a sign of
        // CSV.
        const std::string_view raw = TrimLine(record.Raw());
        if (raw.find_first_of(" \t\"") == std::string_view::npos ||
            HoldsBlank(TrimLine(record.Field(0)))) {
            return false;
        }
    }
    return any;
}

// Keeps the URLs and the counts of the skipped lines as the lines go by.
class UrlCounter {
public:
    explicit UrlCounter(const UrlOriginSink& onUrl) : m_onUrl(onUrl) {}
    // True when the candidate gave a URL.
    bool Offer(std::string_view candidate, const UrlOrigin& origin) {
        const std::string_view url = UnwrapUrl(candidate);
        // Measured after unwrapping, so wrappers and outer blanks do not count towards the limit;
        // exactly 8192 bytes still passes.
        if (url.size() > kMaxUrlBytes) {
            ++m_count.longLines;
        } else if (url.find('.') != std::string_view::npos || IsAbsoluteHttpUrl(url)) {
            // The index is the count before this URL, so skipped candidates leave no gaps in the
            // numbering.
            m_onUrl(url, m_count.urls++, origin);
            return true;
        } else {
            ++m_count.noDotLines;
        }
        return false;
    }
    UrlListCount Count() const { return m_count; }

private:
    // Held by reference: the sink must outlive the counter.
    const UrlOriginSink& m_onUrl;
    UrlListCount m_count;
};

// Copies the fields into strings, since the walk refills the same record at its next step.
std::vector<std::string> FieldsOf(const CsvRecord& record) {
    std::vector<std::string> fields;
    fields.reserve(record.Size());
    for (std::size_t i = 0; i < record.Size(); ++i) {
        fields.emplace_back(record.Field(i));
    }
    return fields;
}

} // namespace

std::string_view TrimLine(std::string_view line) {
    while (const std::size_t n = BlankAtStart(line)) {
        line.remove_prefix(n);
    }
    while (const std::size_t n = BlankAtEnd(line)) {
        line.remove_suffix(n);
    }
    return line;
}

std::string_view UnwrapUrl(std::string_view line) {
    line = TrimLine(line);
    // Must come before the wrapper loop, where "[" and "]" are a pair and would be stripped from
    // "[::1]".
    if (IsBareIpv6Literal(line)) {
        return line;
    }
    for (const auto& [open, close] : kWrappers) {
        // The size test keeps a lone `"` from matching as both opening and closing mark, which
        // would make the length below wrap around.
        if (line.size() >= open.size() + close.size() && line.starts_with(open) &&
            line.ends_with(close)) {
            return TrimLine(line.substr(open.size(), line.size() - open.size() - close.size()));
        }
    }
    return line;
}

// For "a\r\nb" from 0 this gives "a" and moves `pos` to 3, then "b" and 4. A final line end leaves
// `pos` at the text's size, so callers' loops see no extra empty line.
std::string_view NextLine(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    std::size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') {
        ++end;
    }
    pos = end;
    if (pos < text.size()) {
        const bool cr = text[pos] == '\r';
        ++pos;
        if (cr && pos < text.size() && text[pos] == '\n') {
            ++pos;
        }
    }
    return text.substr(start, end - start);
}

int UrlColumnOfHeader(const CsvRecord& record) {
    for (std::size_t i = 0; i < record.Size(); ++i) {
        const std::string_view name = TrimLine(record.Field(i));
        if (EqualsNoCase(name, "url") || EqualsNoCase(name, "link") ||
            EqualsNoCase(name, "address")) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

UrlListLayout LayoutOfUrlList(std::string_view path, std::string_view text) {
    // The size test keeps the subtraction from wrapping on short paths. A matching name also
    // spares the scan of the text.
    const bool csvName = path.size() >= 4 && EqualsNoCase(path.substr(path.size() - 4), ".csv");
    return csvName || LooksLikeCsv(text) ? UrlListLayout::Csv : UrlListLayout::Lines;
}

UrlListCount ForEachUrlInText(std::string_view text, UrlListLayout layout, const UrlSink& onUrl) {
    return ForEachUrlWithOrigin(
        text, layout,
        [&onUrl](std::string_view url, int index, const UrlOrigin&) { onUrl(url, index); });
}

UrlListCount ForEachUrlWithOrigin(std::string_view text, UrlListLayout layout,
                                  const UrlOriginSink& onUrl, std::vector<std::string>* header) {
    UrlCounter counter(onUrl);
    std::size_t pos = 0;
    UrlOrigin origin;
    if (layout == UrlListLayout::Lines) {
        while (pos < text.size()) {
            // Counted before the offer, so skipped lines have numbers too: in "\na.com" the URL
            // has index 0 and record 2.
            ++origin.record;
            counter.Offer(NextLine(text, pos), origin);
        }
        return counter.Count();
    }
    CsvRecord record;
    // The sink sees this one record each time, so the pointer's contents hold good just for the
    // current call.
    origin.csv = &record;
    int column = -1; // not known until the first non-blank record
    while (NextCsvRecord(text, pos, record)) {
        ++origin.record;
        if (record.IsBlank()) {
            continue;
        }
        if (column < 0) {
            column = UrlColumnOfHeader(record);
            if (column >= 0) {
                if (header != nullptr) {
                    *header = FieldsOf(record);
                }
                continue;
            }
            // Ends the header search for good. The offer below must stay ahead of the `header`
            // test, or a first data row would be lost when no header is wanted. A row such as
            // "name,notes" adds one to `noDotLines`.
            column = 0;
            // A first record whose first field is no URL names the columns.
            if (record.Size() > 0 && !counter.Offer(record.Field(0), origin) && header != nullptr) {
                *header = FieldsOf(record);
            }
            continue;
        }
        // A record too short to have the URL column is passed over without being counted.
        if (static_cast<std::size_t>(column) < record.Size()) {
            counter.Offer(record.Field(static_cast<std::size_t>(column)), origin);
        }
    }
    return counter.Count();
}

namespace {

// "1 line", "2 lines": a count with its noun, in the singular for one.
std::string Counted(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

// With 5 urls, 3 distinct and 1 line without a dot: `5 urls loaded (3 distinct; 1 line skipped: no
// "." or blank).` A `distinct` of 0 means not yet known and adds no note.
std::string LoadedText(const UrlListCount& count) {
    std::string notes;
    if (count.distinct > 0 && count.distinct != count.urls) {
        notes = std::to_string(count.distinct) + " distinct";
    }
    if (count.noDotLines > 0) {
        notes += notes.empty() ? "" : "; ";
        notes += Counted(count.noDotLines, "line", "lines") + " skipped: no \".\" or blank";
    }
    if (count.longLines > 0) {
        notes += notes.empty() ? "" : "; ";
        // The size is spelled out here, so it must change together with kMaxUrlBytes.
        notes += Counted(count.longLines, "line", "lines") + " longer than 8 KiB skipped";
    }
    std::string text = Counted(count.urls, "url", "urls") + " loaded";
    return notes.empty() ? text + "." : text + " (" + notes + ").";
}

} // namespace tarnwick
