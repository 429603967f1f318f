#include "app/window/verdict_colours.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {
namespace {

// The statuses that check/verdicts.h defines; the window cannot include the
// engine, so the view keeps its own copy of the texts it colours.
constexpr char kGood[] = "good";
constexpr char kCheckFailed[] = "check failed";
constexpr char kChecking[] = "checking...";
constexpr char kNotAUrl[] = "not a URL";

double Linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.red()) + 0.7152 * Linear(rgb.green()) + 0.0722 * Linear(rgb.blue());
}

} // namespace

StatusLook LookOfStatus(const std::string& status) {
    // A row that names no URL is no threat and no failure: nothing to look at again.
    if (status.empty() || status == kGood || status == kNotAUrl) {
        return StatusLook::Plain;
    }
    if (status == kCheckFailed) {
        return StatusLook::Failed;
    }
    if (status == kChecking) {
        return StatusLook::Checking;
    }
    return StatusLook::Threat;
}

RowColours ColoursFor(StatusLook look, bool dark) {
    switch (look) {
    case StatusLook::Threat:
        return dark ? RowColours{QColor(0xFF, 0xB4, 0xB4), QColor(0x5A, 0x14, 0x14)}
                    : RowColours{QColor(0x9C, 0x00, 0x06), QColor(0xFF, 0xD7, 0xDB)};
    case StatusLook::Failed:
        return dark ? RowColours{QColor(0xFF, 0xD2, 0x7A), QColor(0x4A, 0x33, 0x00)}
                    : RowColours{QColor(0x6B, 0x43, 0x00), QColor(0xFF, 0xE7, 0xB0)};
    case StatusLook::Checking:
        return dark ? RowColours{QColor(0xB8, 0xB8, 0xB8), QColor(0x33, 0x33, 0x33)}
                    : RowColours{QColor(0x55, 0x55, 0x55), QColor(0xEE, 0xEE, 0xEE)};
    case StatusLook::Plain:
        break;
    }
    return {};
}

bool IsDarkWindow(const QColor& window) {
    return window.lightness() < 128;
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace tarnwick
