#include "urllist/url_list_text.h"

#include "codec/text_util.h"

namespace tarnwick {
namespace {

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
        if (header) {
            continue;
        }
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
    explicit UrlCounter(const UrlSink& onUrl) : m_onUrl(onUrl) {}
    void Offer(std::string_view candidate) {
        const std::string_view url = TrimLine(candidate);
        if (url.size() > kMaxUrlBytes) {
            ++m_count.longLines;
        } else if (url.find('.') != std::string_view::npos) {
            m_onUrl(url, m_count.urls++);
        } else {
            ++m_count.noDotLines;
        }
    }
    UrlListCount Count() const { return m_count; }

private:
    const UrlSink& m_onUrl;
    UrlListCount m_count;
};

} // namespace

std::string_view TrimLine(std::string_view line) {
    return TrimAscii(line);
}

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
    const bool csvName = path.size() >= 4 && EqualsNoCase(path.substr(path.size() - 4), ".csv");
    return csvName || LooksLikeCsv(text) ? UrlListLayout::Csv : UrlListLayout::Lines;
}

UrlListCount ForEachUrlInText(std::string_view text, UrlListLayout layout, const UrlSink& onUrl) {
    UrlCounter counter(onUrl);
    std::size_t pos = 0;
    if (layout == UrlListLayout::Lines) {
        while (pos < text.size()) {
            counter.Offer(NextLine(text, pos));
        }
        return counter.Count();
    }
    CsvRecord record;
    int column = -1; // not known until the first non-blank record
    while (NextCsvRecord(text, pos, record)) {
        if (record.IsBlank()) {
            continue;
        }
        if (column < 0) {
            column = UrlColumnOfHeader(record);
            if (column >= 0) {
                continue;
            }
            column = 0;
        }
        if (static_cast<std::size_t>(column) < record.Size()) {
            counter.Offer(record.Field(static_cast<std::size_t>(column)));
        }
    }
    return counter.Count();
}

std::string LoadedText(const UrlListCount& count) {
    std::string notes;
    if (count.distinct > 0 && count.distinct != count.urls) {
        notes = std::to_string(count.distinct) + " distinct";
    }
    if (count.noDotLines > 0) {
        notes += notes.empty() ? "" : "; ";
        notes += std::to_string(count.noDotLines) + " lines skipped: no \".\" or blank";
    }
    if (count.longLines > 0) {
        notes += notes.empty() ? "" : "; ";
        notes += std::to_string(count.longLines) + " lines longer than 8 KiB skipped";
    }
    std::string text = std::to_string(count.urls) + " urls loaded";
    return notes.empty() ? text + "." : text + " (" + notes + ").";
}

} // namespace tarnwick
