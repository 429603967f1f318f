// A URL list's text built from the file's bytes as they are read, so that what the
// file is shows before all of it is in memory. Used by ReadUrlFileText.
#pragma once

#include "core/settings.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// The refusal of a text that holds a NUL byte.
inline constexpr char kNulRefusal[] = "it holds NUL bytes, so it is not a text list of URLs";

// Appends the text of a file, given piece by piece, to `text` as UTF-8: the
// byte-order mark picks the encoding (a UTF-8 mark is dropped, UTF-16 with its mark is
// turned into UTF-8 piece by piece), and the text is judged as it grows: a NUL byte
// (after decoding) or a line past `limits.maxLines` refuses it at once, and a line
// keeps at most `limits.maxLineBytes` bytes (never fewer than kMaxUrlBytes + 1). The
// rest of a longer line is dropped and a "~" put in its place, so that the kept part
// stays too long for a URL however it is trimmed, and a '"' too when the dropped part
// held an odd number of them, so that a CSV reader leaves the line inside or outside
// a quoted field as the whole line left it. Line ends are kept as they are, so that
// NextLine splits the text as it would split the file's.
class ListTextBuilder {
public:
    ListTextBuilder(std::string& text, const ListReadSettings& limits);

    // Takes the next bytes of the file; false once the file is refused.
    bool Add(std::string_view bytes);
    // After the file's last byte; false when the file is refused.
    bool Finish();
    // Why the file was refused, once Add or Finish has said so.
    const std::string& Refusal() const { return m_refusal; }

private:
    enum class Encoding { Unknown, Utf8, Utf16Le, Utf16Be };

    bool Decide();
    bool Decode(std::string_view bytes);
    bool AddText(std::string_view text);
    void KeepOfLine(std::string_view part);
    bool EndLine();

    std::string& m_text;
    const std::size_t m_maxLineBytes;
    const std::size_t m_maxLines;
    Encoding m_encoding = Encoding::Unknown;
    std::string m_head;       // the first bytes, until the byte-order mark is known
    std::string m_utf16Carry; // an odd byte or a high surrogate left by the last piece
    std::string m_refusal;
    std::size_t m_lines = 0;     // lines ended so far
    std::size_t m_lineBytes = 0; // kept of the line being read
    bool m_lineOpen = false;     // the line being read holds a byte
    bool m_cut = false;          // bytes of the line being read were dropped
    bool m_afterCr = false;      // the last byte was a CR, so an LF now ends no line
    bool m_keptQuotesOdd = false;
    bool m_allQuotesOdd = false;
};

} // namespace tarnwick
