// The main window's template: its caption, size and controls in dialog units.
// Code in app/ turns dialog units into pixels.
#pragma once

#include <span>

namespace tarnwick::res {

enum class ControlKind { GroupBox, ListView, PushButton, StaticCentered };

struct DialogControl {
    int id; // 0 for controls that have no number
    ControlKind kind;
    const char* text;
    int x, y, width, height; // dialog units
    bool enabled;
};

struct DialogTemplate {
    const char* caption;
    int width, height; // dialog units
    int fontPointSize;
    std::span<const DialogControl> controls;
};

const DialogTemplate& MainDialogTemplate();

} // namespace tarnwick::res
