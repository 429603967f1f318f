// Splitting a URL file's text into URLs: one URL a line, or one column of a
// CSV file. Pure functions over the text; safe on any thread.
#pragma once

#include "urllist/csv_record.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The longest URL a list may give (8 KiB): a longer line, or CSV URL field, is
// skipped and counted, so that a stray giant line neither reaches the lookup nor
// swamps the list.
inline constexpr std::size_t kMaxUrlBytes = 8 * 1024;

// How a file's text is split into URLs.
enum class UrlListLayout {
    Lines, // one URL a line, commas and all
    Csv,   // RFC 4180 records; one column holds the URL
};

// What one pass over a list found.
struct UrlListCount {
    int urls = 0;
    int longLines = 0; // lines (or CSV URL fields) over kMaxUrlBytes, skipped
    // Lines (or CSV URL fields) blank or without a "." (and no http or https URL), skipped.
    int noDotLines = 0;
    int distinct = 0; // different URLs among them; 0 while not yet known
};

using UrlSink = std::function<void(std::string_view url, int index)>;

// Where in the text a URL was found: the number of its line (one URL a line) or of its
// CSV record, from 1, blank ones counted; and for CSV the whole record.
struct UrlOrigin {
    int record = 0;
    const CsvRecord* csv = nullptr; // null for one URL a line
};
using UrlOriginSink = std::function<void(std::string_view url, int index, const UrlOrigin& origin)>;

// A line trimmed at both ends of ASCII blanks (space, tab, LF, VT, FF, CR), the
// other Unicode White_Space characters (U+0085, U+00A0, U+1680, U+2000-200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) and the zero-width ones (U+200B, U+200C, U+200D,
// U+2060, U+FEFF), in UTF-8. A blank pasted before a URL would otherwise become part
// of its host.
std::string_view TrimLine(std::string_view line);

// The URL a list line gives: the line trimmed (TrimLine), and when one matching pair
// of "‹" "›", "«" "»", "<" ">", double or single quotes (straight or typographic),
// "(" ")" or "[" "]" wraps all
// of it, what is inside, trimmed again. A bracketed IPv6 host alone ("[::1]") stays as
// it is; "[::1]/x" is not wrapped, as it does not end in the bracket.
std::string_view UnwrapUrl(std::string_view line);

// The line that starts at `pos`, without its line end, moving `pos` past that end.
// A line ends at LF, at CR LF (one end, not two) or at a lone CR, as old Mac files
// end theirs. Call while `pos` < text.size().
std::string_view NextLine(std::string_view text, std::size_t& pos);

// The column a CSV header row names as the URL's: the first field that reads
// "url", "link" or "address" (ASCII case ignored, blanks trimmed); -1 when the
// record is no such header.
int UrlColumnOfHeader(const CsvRecord& record);

// How to split the text of the file at `path`. A name ending in ".csv" (any case)
// is read as CSV. Any other file is read as CSV only when its text can be nothing
// else: every non-blank record is well-formed RFC 4180 with at least two fields,
// and either the first names the URL column (UrlColumnOfHeader), or every record
// holds a blank or a double quote (which no URL line holds, so its commas part
// fields) and has no blank in its first field. A plain list whose URLs hold commas
// thus stays one URL a line.
UrlListLayout LayoutOfUrlList(std::string_view path, std::string_view text);

// Calls `onUrl` for every URL of `text` split as `layout` says, numbering them from
// 0. A URL is a line (or, in CSV, the URL column's field) unwrapped by UnwrapUrl that
// holds a "." or is an absolute http or https URL (IsAbsoluteHttpUrl: "http://[::1]/",
// "http://3279880203/p9") and is at most kMaxUrlBytes long; the others are skipped and counted
// (a blank CSV record is no line of the list and is not counted). In CSV the URL column is the one
// the first non-blank record names as a header, which is then skipped; otherwise it is the first
// column, and a header row that names no URL column is skipped when it holds no ".". Other columns
// never reach `onUrl`.
UrlListCount ForEachUrlInText(std::string_view text, UrlListLayout layout, const UrlSink& onUrl);

// ForEachUrlInText, telling `onUrl` where each URL was found. For CSV, `header` (when
// given) receives the fields of the header record: the one that names the URL column,
// or else a first record whose first field gives no URL; it is left empty when the
// first record is data.
UrlListCount ForEachUrlWithOrigin(std::string_view text, UrlListLayout layout,
                                  const UrlOriginSink& onUrl,
                                  std::vector<std::string>* header = nullptr);

// The state pane's text for a list loaded so far or whole: "N urls loaded." and,
// when lines were skipped, what they were, as in
// "N urls loaded (M lines skipped: no "." or blank; K lines longer than 8 KiB skipped).".
std::string LoadedText(const UrlListCount& count);

} // namespace tarnwick
