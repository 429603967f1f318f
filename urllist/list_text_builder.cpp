/*
 * Turns the bytes of a list, arriving in pieces of any size, into UTF-8 lines of bounded length
 * and number. Add holds bytes back until Decide can choose an encoding; from then on Decode feeds
 * AddText, which splits the lines. What a piece leaves unfinished is kept in members, so a
 * character, a CR LF pair or a line may straddle two calls. Finish has to follow the last piece to
 * flush that rest. A false return means the list is refused, with the reason in m_refusal.
 */
#include "urllist/list_text_builder.h"

#include "urllist/url_file_loader.h"
#include "urllist/url_list_text.h"

#include <algorithm>

namespace tarnwick {
namespace {

bool OddQuotes(std::string_view bytes) {
    return std::count(bytes.begin(), bytes.end(), '"') % 2 != 0;
}

} // namespace

// The floor of kMaxUrlBytes + 1 keeps a line of kMaxUrlBytes whole, and leaves a cut line still
// longer than that.
ListTextBuilder::ListTextBuilder(std::string& text, const ListReadSettings& limits)
    : m_text(text), m_maxLineBytes(std::max(limits.maxLineBytes, kMaxUrlBytes + 1)),
      m_maxLines(limits.maxLines) {}

bool ListTextBuilder::Add(std::string_view bytes) {
    if (m_encoding != Encoding::Unknown) {
        return Decode(bytes);
    }
    m_head.append(bytes);
    // Three bytes are the length of the longest byte order mark looked for; Finish decides for
    // shorter input.
    return m_head.size() < 3 || Decide();
}

bool ListTextBuilder::Finish() {
    if (m_encoding == Encoding::Unknown && !Decide()) {
        return false;
    }
    if (!m_utf16Carry.empty()) {
        const std::string rest = Utf16ToUtf8(m_utf16Carry, m_encoding == Encoding::Utf16Be);
        m_utf16Carry.clear();
        if (!AddText(rest)) {
            return false;
        }
    }
    // A last line without a line break is counted and marked like the others.
    return !m_lineOpen || EndLine();
}

bool ListTextBuilder::Decide() {
    const std::string head = std::move(m_head);
    const std::string_view bytes = head;
    m_encoding = Encoding::Utf8;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return Decode(bytes.substr(3));
    }
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        m_encoding = bytes[0] == '\xFE' ? Encoding::Utf16Be : Encoding::Utf16Le;
        return Decode(bytes.substr(2));
    }
    return Decode(bytes);
}

bool ListTextBuilder::Decode(std::string_view bytes) {
    if (m_encoding == Encoding::Utf8) {
        return AddText(bytes);
    }
    // Whole code units only, and a high surrogate waits for the unit after it.
    std::string units = std::move(m_utf16Carry);
    units.append(bytes);
    const bool bigEndian = m_encoding == Encoding::Utf16Be;
    std::size_t end = units.size() & ~static_cast<std::size_t>(1);
    if (end >= 2) {
        // The high byte comes first in big-endian units, second in little-endian ones.
        // Little-endian 3D D8 00 gives end = 2, finds D8 and carries all three bytes over.
        const auto high = static_cast<unsigned char>(units[end - (bigEndian ? 2 : 1)]);
        if (high >= 0xD8 && high <= 0xDB) {
            end -= 2;
        }
    }
    m_utf16Carry = units.substr(end);
    return AddText(Utf16ToUtf8(std::string_view(units).substr(0, end), bigEndian));
}

bool ListTextBuilder::AddText(std::string_view text) {
    // Checked after decoding, since plain ASCII in UTF-16 is full of zero bytes.
    if (text.find('\0') != std::string_view::npos) {
        m_refusal = kNulRefusal;
        return false;
    }
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = text.find_first_of("\r\n", i);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > i) {
            m_afterCr = false;
            KeepOfLine(text.substr(i, end - i));
        }
        if (end == text.size()) {
            break;
        }
        const char c = text[end];
        if (c == '\n' && m_afterCr) {
            m_afterCr = false; // CR LF: the line ended at the CR
        } else {
            // The line is ended before its break is appended, so that the marks EndLine adds stay
            // on that line.
            if (!EndLine()) {
                return false;
            }
            m_afterCr = c == '\r';
        }
        m_text += c;
        i = end + 1;
    }
    return true;
}

void ListTextBuilder::KeepOfLine(std::string_view part) {
    m_lineOpen = true;
    const std::size_t keep = std::min(part.size(), m_maxLineBytes - m_lineBytes);
    m_text.append(part.substr(0, keep));
    m_lineBytes += keep;
    m_keptQuotesOdd ^= OddQuotes(part.substr(0, keep));
    m_allQuotesOdd ^= OddQuotes(part);
    m_cut = m_cut || keep < part.size();
}

bool ListTextBuilder::EndLine() {
    if (m_cut) {
        m_text += '~';
        // If the cut dropped an odd number of quotes, one is added so that a quoted field does not
        // run on into the next lines. The parities span the whole text, as such a field may hold
        // line breaks.
        if (m_keptQuotesOdd != m_allQuotesOdd) {
            m_text += '"';
            m_keptQuotesOdd = m_allQuotesOdd;
        }
        m_cut = false;
    }
    m_lineOpen = false;
    m_lineBytes = 0;
    // With a limit of 3, the end of the fourth line refuses the list; empty lines count too.
    if (++m_lines > m_maxLines) {
        m_refusal = "it has more than " + std::to_string(m_maxLines) +
                    " lines, the most a list may have (TARNWICK_MAX_ROWS sets the limit)";
        return false;
    }
    return true;
}

} // namespace tarnwick
