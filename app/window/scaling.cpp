/*
 * Turns design sizes into pixels from a cached screen resolution, derives dialog units from a
 * font's measurements, and recognises an archiver's extraction path.
 */
#include "app/window/scaling.h"

#include "codec/text_util.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <atomic>

namespace tarnwick {
namespace {

int ScreenDpi(bool horizontal) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen, or a resolution that is not positive, 96 makes ScaleByDpi return n
    // unchanged.
    if (screen == nullptr) {
        return 96;
    }
    const qreal dpi = horizontal ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY();
    return dpi > 0 ? static_cast<int>(dpi) : 96;
}

int CachedDpi(std::atomic<int>& cache, bool horizontal) {
    int dpi = cache.load(std::memory_order_relaxed);
    // 0 means not read yet. Relaxed order is enough because no other data depends on the number.
    if (dpi == 0) {
        dpi = ScreenDpi(horizontal);
        cache.store(dpi, std::memory_order_relaxed);
    }
    return dpi;
}

std::atomic<int> g_nDpiX{0};
std::atomic<int> g_nDpiY{0};

} // namespace

int ScaleX(int n) {
    return ScaleByDpi(n, CachedDpi(g_nDpiX, true));
}

int ScaleY(int n) {
    return ScaleByDpi(n, CachedDpi(g_nDpiY, false));
}

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    static const QString kAlphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int width = metrics.horizontalAdvance(kAlphabet);
    // Average letter width, halves rounded up: 390 px over 52 letters gives 15, then 16 / 2 = 8.
    m_nCharWidth = std::max(1, (width / 26 + 1) / 2);
    m_nCharHeight = std::max(1, metrics.height());
}

bool IsArchiverTempFolder(const std::string& folder) {
    std::string lowered = folder;
    for (char& c : lowered) {
        c = c == '/' ? '\\' : ToLowerAscii(c);
    }
    return lowered.find("\\temp\\rar$") != std::string::npos;
}

} // namespace tarnwick
