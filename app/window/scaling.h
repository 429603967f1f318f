// Pixel sizes from the screen's dots per inch, and dialog units from the
// dialog font, the way the window's template is laid out.
#pragma once

#include <QFont>

namespace tarnwick {

// n × dpi ÷ 96 in 32-bit arithmetic, rounding towards zero.
constexpr int ScaleByDpi(int n, int dpi) {
    return n * dpi / 96;
}

// Widths and heights in pixels for the screen the program runs on; the
// resolutions are read from the primary screen on first use and kept.
int ScaleX(int n);
int ScaleY(int n);

// Dialog units of the template's font: x px = du × average char width ÷ 4,
// y px = du × char height ÷ 8.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    DialogUnits(int averageCharWidth, int charHeight)
        : m_nCharWidth(averageCharWidth), m_nCharHeight(charHeight) {}
    int X(int du) const { return du * m_nCharWidth / 4; }
    int Y(int du) const { return du * m_nCharHeight / 8; }

private:
    int m_nCharWidth;
    int m_nCharHeight;
};

// True when the (lower-cased) program folder lies in an archiver's temporary
// extraction folder, "\temp\rar$"; either separator counts.
bool IsArchiverTempFolder(const std::string& folder);

} // namespace tarnwick
