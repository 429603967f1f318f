// The main window's template: its caption, size and controls in dialog units,
// and the list's popup menu. Code in app/ turns dialog units into pixels.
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

struct MenuItem {
    int command;
    const char* text;
};

// Menu 129's only popup, "Pop_On_List_Main".
std::span<const MenuItem> ListPopupMenu();

} // namespace tarnwick::res
