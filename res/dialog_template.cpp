#include "res/dialog_template.h"

#include "res/resource_ids.h"

namespace tarnwick::res {
namespace {

constexpr DialogControl kMainControls[] = {
    {0, ControlKind::GroupBox, "", 5, 1, 420, 251, true},
    {kListUrls, ControlKind::ListView, "", 10, 9, 410, 237, true},
    {0, ControlKind::GroupBox, "", 5, 253, 103, 33, true},
    {kButtonLoad, ControlKind::PushButton, "Load Urls From File", 12, 261, 90, 20, true},
    {0, ControlKind::GroupBox, "", 235, 253, 92, 33, true},
    {0, ControlKind::GroupBox, "", 330, 253, 95, 33, true},
    {kButtonStart, ControlKind::PushButton, "Start", 336, 261, 41, 20, false},
    {kButtonStop, ControlKind::PushButton, "Stop", 379, 261, 41, 20, false},
    {0, ControlKind::GroupBox, "", 112, 253, 120, 33, true},
    {kLabelWebsite, ControlKind::StaticCentered, "", 120, 267, 103, 11, true},
};

constexpr DialogTemplate kMainDialog = {"Tarnwick #Ver#", 429, 289, 8, kMainControls};

constexpr MenuItem kListPopup[] = {
    {kCommandCopyUrl, "Copy Url"},
    {kCommandVisitUrl, "Visit Url On Browser"},
};

} // namespace

const DialogTemplate& MainDialogTemplate() {
    return kMainDialog;
}

std::span<const MenuItem> ListPopupMenu() {
    return kListPopup;
}

} // namespace tarnwick::res
