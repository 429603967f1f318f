// How the list colours a row by its status, and the contrast check that keeps
// those colours readable in light and dark palettes.
#pragma once

#include <QColor>
#include <string>

namespace tarnwick {

enum class StatusLook {
    Plain,    // no status yet, "good" or "not a URL"
    Threat,   // a threat type, or "Unknown Threat"
    Failed,   // "check failed"
    Checking, // "checking..."
};

// The look of a status text as the check engine writes it.
StatusLook LookOfStatus(const std::string& status);

struct RowColours {
    QColor text;
    QColor background;
};

// Colours for a look that is not Plain, chosen for a dark palette when `dark`.
RowColours ColoursFor(StatusLook look, bool dark);

// True when a palette whose window colour is `window` is a dark one.
bool IsDarkWindow(const QColor& window);

// The WCAG 2 contrast ratio of two opaque colours, from 1 (same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

} // namespace tarnwick
