/*
 * Lays out the main window as one constant table, in which a row gives a control's id, kind, text,
 * rectangle and enabled state; MainDialogTemplate hands out the template that spans it.
 */
#include "res/dialog_template.h"

#include "res/resource_ids.h"

namespace tarnwick::res {
namespace {

// The bottom row, left to right: loading, the maker's address, the results
// folder, and the run's controls.
constexpr DialogControl kMainControls[] = {
    {0, ControlKind::GroupBox, "", 5, 1, 510, 251, true},
    {kListUrls, ControlKind::ListView, "", 10, 9, 500, 237, true},
    {0, ControlKind::GroupBox, "", 5, 253, 103, 33, true},
    {kButtonLoad, ControlKind::PushButton, "&Load Urls From File", 12, 261, 90, 20, true},
    {0, ControlKind::GroupBox, "", 235, 253, 92, 33, true},
    {kButtonOpenResults, ControlKind::PushButton, "Open &Results Folder", 241, 261, 80, 20, true},
    {0, ControlKind::GroupBox, "", 330, 253, 185, 33, true},
    {kButtonStart, ControlKind::PushButton, "&Start", 336, 261, 41, 20, false},
    {kButtonStop, ControlKind::PushButton, "S&top", 379, 261, 41, 20, false},
    {kButtonCheckFailedAgain, ControlKind::PushButton, "Check &Failed Again", 422, 261, 87, 20,
     false},
    {0, ControlKind::GroupBox, "", 112, 253, 120, 33, true},
    {kLabelWebsite, ControlKind::StaticCentered, "", 120, 267, 103, 11, true},
};

// The template's span points at kMainControls without copying it, so the table needs static
// storage for the returned reference to stay usable. Group boxes reach x = 5 + 510 = 515 and y =
// 253 + 33 = 286, inside the 519 by 289 window.
constexpr DialogTemplate kMainDialog = {"Tarnwick #Ver#", 519, 289, 8, kMainControls};

} // namespace

const DialogTemplate& MainDialogTemplate() {
    return kMainDialog;
}

} // namespace tarnwick::res
