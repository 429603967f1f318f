/*
 * Cuts one record at a time out of comma-separated text. NextCsvRecord walks from field to field
 * and keeps each as a view into the text or, where its bytes have to change, as an index into
 * strings the record owns; Field resolves either kind. The text must therefore outlive every use
 * of the record, and the next read into the same record replaces its fields.
 */
#include "urllist/csv_record.h"

#include "codec/text_util.h"

namespace tarnwick {
namespace {

bool EndsField(char c) {
    return c == ',' || c == '\n' || c == '\r';
}

std::size_t FieldEnd(std::string_view text, std::size_t pos) {
    while (pos < text.size() && !EndsField(text[pos])) {
        ++pos;
    }
    return pos;
}

} // namespace

// `i` must be below Size(). Held bytes are looked up at each call because m_held may reallocate
// while later fields are read, which would leave an earlier view dangling.
std::string_view CsvRecord::Field(std::size_t i) const {
    const FieldRef& field = m_fields[i];
    return field.held >= 0 ? std::string_view(m_held[static_cast<std::size_t>(field.held)])
                           : field.text;
}

bool CsvRecord::IsBlank() const {
    return m_fields.size() == 1 && TrimAscii(Field(0)).empty();
}

void CsvRecord::Clear() {
    m_fields.clear();
    m_nHeld = 0;
    m_raw = {};
    m_bWellFormed = true;
}

// Strings from m_nHeld on are spares of earlier records, reused for their capacity.
std::string& CsvRecord::HoldNext() {
    if (m_nHeld == m_held.size()) {
        m_held.emplace_back();
    }
    std::string& held = m_held[m_nHeld++];
    held.clear();
    return held;
}

bool NextCsvRecord(std::string_view text, std::size_t& pos, CsvRecord& record) {
    if (pos >= text.size()) {
        return false;
    }
    record.Clear();
    const std::size_t start = pos;
    for (;;) {
        CsvRecord::FieldRef field;
        if (pos < text.size() && text[pos] == '"') {
            const std::size_t open = ++pos;
            bool doubled = false;
            // A quote directly followed by another is a pair, and the search resumes behind both:
            // in "a""b", it passes the pair at offset 2 and closes at 5.
            std::size_t close = text.find('"', pos);
            while (close != std::string_view::npos && close + 1 < text.size() &&
                   text[close + 1] == '"') {
                doubled = true;
                close = text.find('"', close + 2);
            }
            if (close == std::string_view::npos) {
                record.m_bWellFormed = false;
                close = text.size();
                pos = text.size();
            } else {
                pos = close + 1;
            }
            const std::string_view quoted = text.substr(open, close - open);
            const std::size_t tailEnd = FieldEnd(text, pos);
            const std::string_view tail = text.substr(pos, tailEnd - pos);
            pos = tailEnd;
            if (!tail.empty()) {
                record.m_bWellFormed = false;
            }
            if (doubled || !tail.empty()) {
                // The index is taken before HoldNext raises m_nHeld.
                field.held = static_cast<int>(record.m_nHeld);
                std::string& held = record.HoldNext();
                held.reserve(quoted.size() + tail.size());
                for (std::size_t i = 0; i < quoted.size(); ++i) {
                    held += quoted[i];
                    if (quoted[i] == '"' && i + 1 < quoted.size() && quoted[i + 1] == '"') {
                        ++i;
                    }
                }
                held += tail;
            } else {
                field.text = quoted;
            }
        } else {
            const std::size_t end = FieldEnd(text, pos);
            field.text = text.substr(pos, end - pos);
            pos = end;
        }
        record.m_fields.push_back(field);
        // A comma promises another field even at the end of the text, so "a," gives two fields,
        // the second empty.
        if (pos < text.size() && text[pos] == ',') {
            ++pos;
            continue;
        }
        record.m_raw = text.substr(start, pos - start);
        if (pos < text.size()) {
            const bool cr = text[pos] == '\r';
            ++pos;
            if (cr && pos < text.size() && text[pos] == '\n') {
                ++pos;
            }
        }
        return true;
    }
}

} // namespace tarnwick
